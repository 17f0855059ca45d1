#pragma once
// Where the test kit reports what a test counts as a failure (an unexpected box, an answer
// never used): GoogleTest in the tests, the tool's own list in the screenshot tool, standard
// error by default.
#include <QString>
#include <functional>

using TKitFailureHandler = std::function<void(const QString &text)>;

void SetKitFailureHandler(TKitFailureHandler handler);
void KitFailure(const QString &text);
