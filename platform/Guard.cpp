#include "Guard.h"

#include "Boxes.h"
#include "Errors.h"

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

void ShowCurrentException() noexcept
{
    const QString message = CurrentExceptionMessage();
    try {
        // A server's long reply shows its beginning; the whole of it is behind the details.
        const QString head = BoxTextHead(message);
        if (head.isEmpty())
            Boxes().ShowError(ErrorBoxText(message));
        else
            Boxes().ShowError(ErrorBoxText(head), message);
    } catch (...) {
        // The error box itself failed: there is nobody left to tell.
    }
}
