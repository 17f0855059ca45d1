#include "Settings.h"

#include <QtGlobal>

namespace {
QString env(const char *name, const QString &fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : QString::fromLocal8Bit(value);
}

int envInt(const char *name, int fallback, int min, int max)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= min && value <= max ? value : fallback;
}
}

TSettings TSettings::FromEnvironment()
{
    TSettings s;
    s.SmtpHost = env("TAZMO_SMTP_HOST", QStringLiteral("mail.zelvix.com"));
    s.SmtpPort = quint16(envInt("TAZMO_SMTP_PORT", 25, 1, 65535));
    s.ScoreMailbox = env("TAZMO_SCORE_MAILBOX", QStringLiteral("tazmo@zelvix.com"));
    s.DefaultSender = env("TAZMO_SENDER", QStringLiteral("tazmo@zelvix.com"));
    s.WebSite = env("TAZMO_WEBSITE", QStringLiteral("http://www.zelvix.com"));
    s.TlsMode = env("TAZMO_SMTP_TLS", QStringLiteral("auto")).toLower();
    s.CaFile = env("TAZMO_SMTP_CA_FILE", QString());
    s.User = env("TAZMO_SMTP_USER", QString());
    s.Password = env("TAZMO_SMTP_PASSWORD", QString());
    s.ConnectTimeoutMs = envInt("TAZMO_SMTP_CONNECT_TIMEOUT_MS", s.ConnectTimeoutMs, 1, 3600000);
    s.ReplyTimeoutMs = envInt("TAZMO_SMTP_REPLY_TIMEOUT_MS", s.ReplyTimeoutMs, 1, 3600000);
    s.TransferTimeoutMs = envInt("TAZMO_SMTP_TRANSFER_TIMEOUT_MS", s.TransferTimeoutMs, 1, 3600000);
    return s;
}
