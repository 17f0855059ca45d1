#include "Guard.h"

#include "Boxes.h"
#include "Errors.h"
#include "Log.h"

QString ErrorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QChar(u'.'))
        return message + u'.';
    return message;
}

QString CurrentExceptionMessage() noexcept
{
    try {
        throw;
    } catch (const EPlatformError &e) {
        return e.Message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}

namespace {
// A long text shows its beginning; the whole of it goes behind the details.
template <class Show>
void showCapped(const QString &text, const QString &details, Show show)
{
    const QString head = BoxTextHead(text);
    if (head.isEmpty()) {
        show(text, details);
        return;
    }
    show(head, details.isEmpty() ? text : text + QStringLiteral("\r\n\r\n") + details);
}
}

void ShowErrorText(const QString &message, const QString &details)
{
    showCapped(message, details, [](const QString &text, const QString &more) {
        Boxes().ShowError(ErrorBoxText(text), more);
    });
}

void ShowMessageText(const QString &text, const QString &details)
{
    showCapped(text, details, [](const QString &shown, const QString &more) { Boxes().ShowMessage(shown, more); });
}

namespace {
QString currentExceptionReason() noexcept
{
    try {
        throw;
    } catch (const EPlatformError &e) {
        return e.Reason();
    } catch (...) {
        return {};
    }
}

// A reason ("it is a folder, not a file") as the details say it: a sentence of its own.
QString reasonSentence(const QString &reason)
{
    if (reason.isEmpty())
        return {};
    return ErrorBoxText(reason.left(1).toUpper() + reason.mid(1));
}
}

void ShowCurrentException() noexcept
{
    const QString message = CurrentExceptionMessage();
    const QString reason = currentExceptionReason();
    try {
        // A server's long reply shows its beginning; the whole of it is behind the details.
        ShowErrorText(message, reasonSentence(reason));
    } catch (...) {
        // The error box itself failed: there is nobody left to tell.
    }
}

void ShowFileProblem(const TFileResult &result) noexcept
{
    if (result.Ok())
        return;
    try {
        qCInfo(lcFiles).noquote() << "file problem:" << result.File() << "-" << result.Message()
                                  << (result.Reason().isEmpty() ? QString() : QStringLiteral("(%1)").arg(result.Reason()));
        ShowErrorText(result.Message(), reasonSentence(result.Reason()));
    } catch (...) {
        // The error box itself failed: there is nobody left to tell.
    }
}
