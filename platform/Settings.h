#pragma once
// The program's built-in settings, each overridable from the settings file and, above that,
// from the environment. Secrets come only from the environment and are never shown or logged.
#include <QString>
#include <QStringList>

struct TSettings {
    QString SmtpHost;          // TAZMO_SMTP_HOST
    quint16 SmtpPort = 25;     // TAZMO_SMTP_PORT
    QString ScoreMailbox;      // TAZMO_SCORE_MAILBOX
    QString DefaultSender;     // TAZMO_SENDER
    QString WebSite;           // TAZMO_WEBSITE
    QString LeagueUrl;         // TAZMO_LEAGUE_URL: the league's site (HTTPS), by default <website>/league/
    QString TlsMode;           // TAZMO_SMTP_TLS: "auto" (STARTTLS when offered), "required", "off"
    QString CaFile;            // TAZMO_SMTP_CA_FILE: an extra trusted CA certificate (PEM)
    QString User;              // TAZMO_SMTP_USER
    QString Password;          // TAZMO_SMTP_PASSWORD (secret)
    int ConnectTimeoutMs = 15000;  // TAZMO_SMTP_CONNECT_TIMEOUT_MS
    int ReplyTimeoutMs = 30000;    // TAZMO_SMTP_REPLY_TIMEOUT_MS
    int TransferTimeoutMs = 60000; // TAZMO_SMTP_TRANSFER_TIMEOUT_MS
    int FinalReplyTimeoutMs = 600000; // TAZMO_SMTP_FINAL_REPLY_TIMEOUT_MS: the answer to the mail's end

    // The built-in values with the settings file's and the environment's overrides, read now.
    static TSettings FromEnvironment();
};

// The league under the maker's web page: "http://www.zelvix.com" gives
// "https://www.zelvix.com/league/".
QString DefaultLeagueUrl(const QString &webSite);

// The settings file, $XDG_CONFIG_HOME/Zelvix/Tazmo.conf (INI): its keys are the variables'
// names without "TAZMO_", in lower case, for example smtp_host. Empty without a home.
QString SettingsFilePath();
// What is wrong with the settings file, in the user's words; empty when it is fine or absent.
// A file that cannot be used gives way to the built-in values as a whole; keys and sections
// the program does not know are named, and the rest of the file counts.
QStringList SettingsFileProblems();
