#pragma once
#include <QString>

// Opens a document or web address with the user's default handler (at most 79 characters).
void OpenWithShell(const QString &Text);
