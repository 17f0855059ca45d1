#include "Guard.h"

#include "Boxes.h"
#include "Errors.h"

QString ErrorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QChar(u'.'))
        return message + u'.';
    return message;
}

void ShowCurrentException() noexcept
{
    QString message;
    try {
        throw;
    } catch (const EPlatformError &e) {
        message = e.Message();
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown failure");
    }
    try {
        Boxes().ShowError(ErrorBoxText(message));
    } catch (...) {
        // The error box itself failed: there is nobody left to tell.
    }
}
