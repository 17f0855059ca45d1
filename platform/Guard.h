#pragma once
// Every event handler runs inside Guard(): a failure is shown in the application error box
// and the rest of the handler is skipped. No exception crosses Qt's event delivery.
#include "FileResult.h"

#include <QString>
#include <exception>
#include <utility>

// The error box text: the message, with a full stop added when it is not empty and its last
// character sorts after "." (letters and digits do; ")", "!", a double quote and "." do not).
QString ErrorBoxText(const QString &message);

// The message of the exception currently being handled, as the error box would say it.
QString CurrentExceptionMessage() noexcept;

// Shows the application error box for the exception currently being handled.
void ShowCurrentException() noexcept;

// Shows what went wrong with a data file in the application error box, the reason behind
// "Show Details...", and notes it in the log (tazmo.files). Nothing when all went well.
void ShowFileProblem(const TFileResult &result) noexcept;

// The application error box for a text that may be long: its beginning, the whole behind
// "Show Details..." together with details.
void ShowErrorText(const QString &message, const QString &details = QString());
// The plain message box alike.
void ShowMessageText(const QString &text, const QString &details = QString());

template <class Handler>
void Guard(Handler &&handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        ShowCurrentException();
    }
}
