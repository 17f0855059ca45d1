#include "SmtpTestServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <set>
#include <stdexcept>

namespace {
// Debian's interpreter, where python3-aiosmtpd lives; another python3 may come first on PATH.
const QString Python = QStringLiteral("/usr/bin/python3");
constexpr int StartTimeoutMs = 20000;

[[noreturn]] void failed(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

QByteArray readFile(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        failed(QStringLiteral("cannot read %1").arg(name));
    return file.readAll();
}

void run(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        failed(QStringLiteral("%1 %2 failed: %3")
                   .arg(program, arguments.join(u' '), QString::fromLocal8Bit(process.readAllStandardError())));
}

QJsonObject toJson(const SmtpTestServer::Options &options, const QString &storeDir)
{
    QJsonObject replies, delays, huge;
    for (auto it = options.HugeReply.begin(); it != options.HugeReply.end(); ++it)
        huge[it.key()] = it.value();
    for (auto it = options.Replies.begin(); it != options.Replies.end(); ++it)
        replies[it.key()] = it.value();
    for (auto it = options.Delays.begin(); it != options.Delays.end(); ++it)
        delays[it.key()] = it.value();
    QJsonObject json{
        {"store_dir", storeDir},
        {"refuse_recipients", QJsonArray::fromStringList(options.RefuseRecipients)},
        {"replies", replies},
        {"delays", delays},
        {"close_at", options.CloseAt},
        {"withhold_8bitmime", options.Withhold8BitMime},
        {"require_tls", options.RequireTls},
        {"auth_required", options.AuthRequired},
        {"silent_after_greeting", options.SilentAfterGreeting},
        {"huge_reply", huge},
    };
    if (!options.PrematureReply.isEmpty())
        json["premature_reply"] = options.PrematureReply;
    if (!options.Maildir.isEmpty())
        json["maildir"] = options.Maildir;
    if (!options.TlsCert.isEmpty()) {
        json["tls_cert"] = options.TlsCert;
        json["tls_key"] = options.TlsKey;
    }
    if (!options.AuthUser.isEmpty()) {
        json["auth_user"] = options.AuthUser;
        json["auth_password"] = options.AuthPassword;
        if (!options.AuthMechanisms.isEmpty())
            json["auth_mechanisms"] = QJsonArray::fromStringList(options.AuthMechanisms);
    }
    return json;
}
}

QByteArray SmtpTestServer::Message::Header(const QByteArray &name) const
{
    const qsizetype end = Data.indexOf("\r\n\r\n");
    QByteArray header = end < 0 ? Data : Data.left(end);
    header.replace("\r\n ", " ").replace("\r\n\t", "\t");
    const QByteArray wanted = name.toLower() + ':';
    for (const QByteArray &line : header.split('\n')) {
        const QByteArray field = line.endsWith('\r') ? line.chopped(1) : line;
        if (field.toLower().startsWith(wanted))
            return field.mid(wanted.size()).trimmed();
    }
    return {};
}

QByteArray SmtpTestServer::Message::Body() const
{
    const qsizetype end = Data.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : Data.mid(end + 4);
}

SmtpTestServer::Certificates SmtpTestServer::MakeCertificates(const QString &folder)
{
    const QString openssl = QStringLiteral("openssl");
    const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    run(openssl,
        QStringList{"req", "-x509"} + ecKey
            + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Tazmo Test CA",
                          "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                          "keyUsage=critical,keyCertSign,cRLSign"},
        folder);
    run(openssl, QStringList{"req"} + ecKey + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
        folder);
    QFile extensions(QDir(folder).filePath("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        failed(QStringLiteral("cannot write %1").arg(extensions.fileName()));
    extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                     "basicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature\n"
                     "extendedKeyUsage=serverAuth\n");
    extensions.close();
    run(openssl,
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "server.pem", "-days", "2", "-extfile", "server.ext"},
        folder);
    const QDir dir(folder);
    return {dir.filePath("ca.pem"), dir.filePath("server.pem"), dir.filePath("server.key")};
}

SmtpTestServer::SmtpTestServer() = default;

SmtpTestServer::~SmtpTestServer()
{
    Stop();
}

void SmtpTestServer::Start()
{
    Start(Options());
}

void SmtpTestServer::Start(const Options &options)
{
    Stop();
    store = std::make_unique<QTemporaryDir>();
    if (!store->isValid())
        failed(QStringLiteral("cannot create a temporary folder"));
    const QString optionsFile = store->filePath("options.json");
    QFile file(optionsFile);
    if (!file.open(QIODevice::WriteOnly))
        failed(QStringLiteral("cannot write %1").arg(optionsFile));
    file.write(QJsonDocument(toJson(options, store->path())).toJson());
    file.close();

    process = std::make_unique<QProcess>();
    process->start(Python, {QStringLiteral(TAZMO_SMTP_TEST_SERVER_SCRIPT), optionsFile});
    QByteArray output;
    while (!output.contains('\n')) {
        if (!process->waitForReadyRead(StartTimeoutMs)) {
            const QString errors = QString::fromLocal8Bit(process->readAllStandardError());
            Stop();
            failed(QStringLiteral("the SMTP test server did not start: %1").arg(errors));
        }
        output += process->readAllStandardOutput();
    }
    const QByteArrayList words = output.trimmed().split(' ');
    bool ok = false;
    port = words.size() == 2 && words[0] == "READY" ? words[1].toUShort(&ok) : 0;
    if (!ok) {
        Stop();
        failed(QStringLiteral("the SMTP test server said: %1").arg(QString::fromUtf8(output)));
    }
}

void SmtpTestServer::Stop()
{
    if (process) {
        // Closing its input tells the server to end; it ends too if this process dies.
        process->closeWriteChannel();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
        process.reset();
    }
    port = 0;
}

std::vector<SmtpTestServer::Message> SmtpTestServer::Messages() const
{
    std::vector<Message> messages;
    if (!store)
        return messages;
    const QDir dir(store->path());
    for (const QString &name : dir.entryList({"msg-*.json"}, QDir::Files, QDir::Name)) {
        const QJsonObject json = QJsonDocument::fromJson(readFile(dir.filePath(name))).object();
        Message message;
        message.Session = json["session"].toInt();
        message.MailFrom = json["mail_from"].toString();
        for (const QJsonValue &option : json["mail_options"].toArray())
            message.MailOptions.append(option.toString());
        for (const QJsonValue &recipient : json["rcpt_tos"].toArray())
            message.Recipients.append(recipient.toString());
        message.Data = QByteArray::fromBase64(json["data"].toString().toLatin1());
        message.Tls = json["tls"].toBool();
        message.AuthUser = json["auth_user"].toString();
        message.Helo = json["helo"].toString();
        message.Extended = json["extended"].toBool();
        message.FromName = json["from_name"].toString();
        for (const QJsonValue &value : json["parts"].toArray()) {
            const QJsonObject part = value.toObject();
            message.Parts.push_back({part["content_type"].toString(), part["charset"].toString(),
                                     part["filename"].toString(), part["disposition"].toString(),
                                     part["transfer_encoding"].toString(),
                                     QByteArray::fromBase64(part["content"].toString().toLatin1())});
        }
        for (const QJsonValue &defect : json["defects"].toArray())
            message.Defects.append(defect.toString());
        messages.push_back(message);
    }
    return messages;
}

std::vector<SmtpTestServer::Command> SmtpTestServer::Commands() const
{
    std::vector<Command> commands;
    if (!store)
        return commands;
    QFile file(QDir(store->path()).filePath("commands.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return commands;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject json = QJsonDocument::fromJson(line).object();
        commands.push_back({json["session"].toInt(), json["line"].toString(), json["tls"].toBool()});
    }
    return commands;
}

QStringList SmtpTestServer::CommandLines() const
{
    QStringList lines;
    for (const Command &command : Commands())
        lines.append(command.Line);
    return lines;
}

QStringList SmtpTestServer::Steps() const
{
    QStringList steps;
    if (!store)
        return steps;
    QFile file(QDir(store->path()).filePath("steps.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return steps;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            steps.append(QJsonDocument::fromJson(line).object()["step"].toString());
    return steps;
}

int SmtpTestServer::Sessions() const
{
    std::set<int> sessions;
    for (const Command &command : Commands())
        sessions.insert(command.Session);
    return int(sessions.size());
}
