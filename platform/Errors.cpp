#include "Errors.h"

EPlatformError::EPlatformError(const QString &message, const QString &reason)
    : std::runtime_error(message.toStdString()), message(message), reason(reason)
{
}

namespace PlatformErrors {
void ListIndex(int index)
{
    throw EPlatformError(QStringLiteral("List index out of bounds (%1)").arg(index));
}
void InvalidInteger(const QString &text)
{
    throw EPlatformError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}
void CannotOpen(const QString &fileName, const QString &reason)
{
    throw EPlatformError(QStringLiteral("Cannot open file %1").arg(fileName), reason);
}
void CannotCreate(const QString &fileName)
{
    throw EPlatformError(QStringLiteral("Cannot create file %1").arg(fileName));
}
void StreamWrite(const QString &fileName)
{
    // Named, so that two failed files at exit are two different boxes.
    throw EPlatformError(QStringLiteral("Stream write error (%1)").arg(fileName));
}
void DateEncode()
{
    throw EPlatformError(QStringLiteral("Invalid argument to date encode"));
}
}
