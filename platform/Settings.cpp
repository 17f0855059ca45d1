#include "Settings.h"

#include "DataFolder.h"
#include "RegularFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QUrl>
#include <QtGlobal>
#include <algorithm>
#include <iterator>

namespace {
// The settings file's keys are the variables' names without this prefix, in lower case.
constexpr QLatin1StringView VariablePrefix("TAZMO_");
// No settings file comes near this.
constexpr qint64 MaxSettingsBytes = 1024 * 1024;
// The one secret: read only from the environment, never from a file kept in the clear.
constexpr QLatin1StringView PasswordKey("smtp_password");
// The variables the settings file may set; any other key is reported, never silently ignored.
constexpr const char *FileVariables[] = {
    "TAZMO_SMTP_HOST", "TAZMO_SMTP_PORT", "TAZMO_SCORE_MAILBOX", "TAZMO_SENDER", "TAZMO_WEBSITE",
    "TAZMO_SMTP_TLS", "TAZMO_SMTP_CA_FILE", "TAZMO_SMTP_USER", "TAZMO_SMTP_CONNECT_TIMEOUT_MS",
    "TAZMO_SMTP_REPLY_TIMEOUT_MS", "TAZMO_SMTP_TRANSFER_TIMEOUT_MS", "TAZMO_SMTP_FINAL_REPLY_TIMEOUT_MS",
    "TAZMO_LEAGUE_URL"};

struct TSettingsFile {
    QHash<QString, QString> Values;
    QStringList Problems;
};

QString fileKey(const char *variable)
{
    QString key = QString::fromLatin1(variable).toLower();
    return key.mid(VariablePrefix.size());
}

bool knownKey(const QString &key)
{
    if (key == PasswordKey)
        return true;
    return std::any_of(std::begin(FileVariables), std::end(FileVariables),
                       [&](const char *variable) { return fileKey(variable) == key; });
}

// The keys and sections the program does not know, by name: "smtp-tls", "[smtp]".
QStringList unknownNames(const QStringList &keys)
{
    QStringList names;
    for (const QString &key : keys) {
        const qsizetype slash = key.indexOf(u'/');
        const QString name = slash < 0 ? key : u'[' + key.left(slash) + u']';
        if ((slash >= 0 || !knownKey(key.toLower())) && !names.contains(name))
            names << name;
    }
    return names;
}

// A file that cannot be used gives way to the built-in values as a whole.
TSettingsFile unusable(const QString &path, const QString &why)
{
    TSettingsFile file;
    file.Problems << QStringLiteral("The settings file %1 %2; the built-in settings are used instead")
                         .arg(path, why);
    return file;
}

TSettingsFile parseSettingsFile(const QString &path);

// The file's values, or none when it is missing, unreadable or malformed.
TSettingsFile readSettingsFile()
{
    const QString path = SettingsFilePath();
    // Without a home there is no settings file to look for.
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
    // The one reader's rule: a link, a pipe or a folder there is reported, never read (QSettings
    // would wait on a pipe for good).
    if (const TRegularFile file = TRegularFile::Read(path, MaxSettingsBytes); !file.Ok())
        return unusable(path, QStringLiteral("cannot be read (%1)").arg(file.Reason));
    // QSettings keeps a parsed file and reads it again only when its size or time changes, and
    // reports a malformed file only while parsing it: so the first verdict is kept alike.
    static struct {
        QString Path;
        qint64 Size = -1;
        QDateTime Modified;
        TSettingsFile File;
    } last;
    if (last.Path == path && last.Size == info.size() && last.Modified == info.lastModified())
        return last.File;
    last.Path = path;
    last.Size = info.size();
    last.Modified = info.lastModified();
    last.File = parseSettingsFile(path);
    return last.File;
}

TSettingsFile parseSettingsFile(const QString &path)
{
    TSettingsFile file;
    QSettings ini(path, QSettings::IniFormat);
    // Sections are parsed on first use, so the status is known only once every key was read.
    const QStringList keys = ini.allKeys();
    for (const QString &key : ini.childKeys()) {
        const QVariant value = ini.value(key);
        // An unquoted comma makes a list of the value; the setting is the whole text.
        file.Values.insert(key.toLower(), value.typeId() == QMetaType::QStringList
                                              ? value.toStringList().join(u',')
                                              : value.toString());
    }
    if (ini.status() != QSettings::NoError)
        return unusable(path, QStringLiteral("is not a valid settings file"));
    if (file.Values.remove(QString(PasswordKey)))
        file.Problems << QStringLiteral("The settings file %1 holds a password, which is not used: "
                                        "the password is read only from the environment "
                                        "variable TAZMO_SMTP_PASSWORD")
                             .arg(path);
    // A misspelt key would otherwise fall back to the built-in value without a word, and a
    // mistyped smtp_tls would send in the clear.
    if (const QStringList unknown = unknownNames(keys); !unknown.isEmpty())
        file.Problems << QStringLiteral("The settings file %1 holds settings this program does not know, "
                                        "which are ignored: %2")
                             .arg(path, unknown.join(QStringLiteral(", ")));
    return file;
}

// The environment wins, then the settings file, then the built-in value.
QString env(const TSettingsFile &file, const char *name, const QString &fallback)
{
    const QByteArray value = qgetenv(name);
    if (!value.isEmpty())
        return QString::fromLocal8Bit(value);
    return file.Values.value(fileKey(name), fallback);
}

int envInt(const TSettingsFile &file, const char *name, int fallback, int min, int max)
{
    bool ok = false;
    int value = qEnvironmentVariableIntValue(name, &ok);
    if (!ok || value < min || value > max)
        value = file.Values.value(fileKey(name)).trimmed().toInt(&ok);
    return ok && value >= min && value <= max ? value : fallback;
}

// The password never comes from the file.
QString secret(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}
}

QString DefaultLeagueUrl(const QString &webSite)
{
    QUrl url(webSite.trimmed());
    url.setScheme(QStringLiteral("https"));
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QStringLiteral("league/"));
    return url.toString();
}

QString SettingsFilePath()
{
    const QString base = XdgConfigHome();
    return base.isEmpty() ? QString() : QDir::cleanPath(base + QStringLiteral("/Zelvix/Tazmo.conf"));
}

QStringList SettingsFileProblems()
{
    return readSettingsFile().Problems;
}

TSettings TSettings::FromEnvironment()
{
    const TSettingsFile file = readSettingsFile();
    TSettings s;
    s.SmtpHost = env(file, "TAZMO_SMTP_HOST", QStringLiteral("mail.zelvix.com"));
    s.SmtpPort = quint16(envInt(file, "TAZMO_SMTP_PORT", 25, 1, 65535));
    s.ScoreMailbox = env(file, "TAZMO_SCORE_MAILBOX", QStringLiteral("tazmo@zelvix.com"));
    s.DefaultSender = env(file, "TAZMO_SENDER", QStringLiteral("tazmo@zelvix.com"));
    s.WebSite = env(file, "TAZMO_WEBSITE", QStringLiteral("http://www.zelvix.com"));
    s.LeagueUrl = env(file, "TAZMO_LEAGUE_URL", DefaultLeagueUrl(s.WebSite));
    s.TlsMode = env(file, "TAZMO_SMTP_TLS", QStringLiteral("auto")).toLower();
    s.CaFile = env(file, "TAZMO_SMTP_CA_FILE", QString());
    s.User = env(file, "TAZMO_SMTP_USER", QString());
    s.Password = secret("TAZMO_SMTP_PASSWORD");
    s.ConnectTimeoutMs = envInt(file, "TAZMO_SMTP_CONNECT_TIMEOUT_MS", s.ConnectTimeoutMs, 1, 3600000);
    s.ReplyTimeoutMs = envInt(file, "TAZMO_SMTP_REPLY_TIMEOUT_MS", s.ReplyTimeoutMs, 1, 3600000);
    s.TransferTimeoutMs = envInt(file, "TAZMO_SMTP_TRANSFER_TIMEOUT_MS", s.TransferTimeoutMs, 1, 3600000);
    s.FinalReplyTimeoutMs = envInt(file, "TAZMO_SMTP_FINAL_REPLY_TIMEOUT_MS", s.FinalReplyTimeoutMs, 1, 3600000);
    return s;
}
