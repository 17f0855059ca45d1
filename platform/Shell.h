#pragma once
// Opens a document or web address with the user's default handler. Tests replace the opener.
#include <QString>
#include <functional>

using TShellOpener = std::function<void(const QString &target)>;
void ShellOpen(const QString &target);
// nullptr puts the real opener (QDesktopServices) back.
void SetShellOpener(TShellOpener opener);
