#include "SmtpError.h"

ESmtpError::ESmtpError(const QString &reason)
    : EPlatformError(reason)
{
}

ESmtpError::ESmtpError(int replyCode, const QString &replyText)
    : EPlatformError(replyText.isEmpty() ? QString::number(replyCode)
                                         : QStringLiteral("%1 %2").arg(replyCode).arg(replyText)),
      replyCode(replyCode), replyText(replyText)
{
}
