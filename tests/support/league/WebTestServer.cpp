#include "WebTestServer.h"

#include "SmtpTestServer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {
QString nginxProgram()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/bin", "/sbin"});
    return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("nginx")) : found;
}

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}
}

WebTestServer::WebTestServer() = default;

WebTestServer::~WebTestServer()
{
    if (nginx && nginx->state() != QProcess::NotRunning) {
        nginx->terminate();
        if (!nginx->waitForFinished(5000)) {
            nginx->kill();
            nginx->waitForFinished(5000);
        }
    }
}

QString WebTestServer::Url(const QString &path) const
{
    return QStringLiteral("https://127.0.0.1:%1/%2").arg(port).arg(path);
}

bool WebTestServer::Start(QString &why)
{
    const QString program = nginxProgram();
    if (program.isEmpty()) {
        why = QStringLiteral("nginx is not installed (Debian package nginx; scripts/deps.sh test)");
        return false;
    }
    const QString base = dir.path();
    QDir().mkpath(base + "/www");
    QDir().mkpath(base + "/tmp");
    QDir().mkpath(base + "/tls");
    const auto certificates = SmtpTestServer::MakeCertificates(base + "/tls");
    caFile = certificates.CaFile;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freePort();
        const QString conf = QStringLiteral(
            "master_process off;\ndaemon off;\nworker_processes 1;\nerror_log %1/error.log;\npid %1/nginx.pid;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  log_format plain '$request_uri $status';\n"
            "  access_log %1/access.log plain;\n"
            "  client_body_temp_path %1/tmp/body; proxy_temp_path %1/tmp/proxy; fastcgi_temp_path %1/tmp/fastcgi;\n"
            "  uwsgi_temp_path %1/tmp/uwsgi; scgi_temp_path %1/tmp/scgi;\n"
            "  types { application/json json; text/html html; text/css css; }\n"
            "  server {\n"
            "    listen 127.0.0.1:%2 ssl;\n"
            "    ssl_certificate %3;\n    ssl_certificate_key %4;\n"
            "    root %1/www;\n"
            "    location /slow/ { alias %1/www/league/; limit_rate 100; }\n"
            "    location ~ ^/moved/(.*)$ { return 302 https://localhost:%2/league/$1; }\n"
            "    location ~ ^/same/(.*)$ { return 302 https://127.0.0.1:%2/league/$1; }\n"
            "  }\n"
            "}\n")
                                 .arg(base)
                                 .arg(port)
                                 .arg(certificates.CertFile, certificates.KeyFile);
        QFile file(base + "/nginx.conf");
        if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) != conf.toUtf8().size()) {
            why = QStringLiteral("cannot write %1").arg(file.fileName());
            return false;
        }
        file.close();
        nginx = std::make_unique<QProcess>();
        nginx->setProcessChannelMode(QProcess::ForwardedChannels);
        nginx->start(program, {"-p", base, "-c", base + "/nginx.conf", "-e", base + "/error.log"});
        if (!nginx->waitForStarted(10000)) {
            why = QStringLiteral("nginx did not start: %1").arg(nginx->errorString());
            return false;
        }
        // Up once it takes a connection; a port taken meanwhile ends it at once: try another.
        for (int i = 0; i < 200 && nginx->state() == QProcess::Running; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(100))
                return true;
            QThread::msleep(25);
        }
        nginx->kill();
        nginx->waitForFinished(5000);
    }
    QFile log(base + "/error.log");
    log.open(QIODevice::ReadOnly);
    why = QStringLiteral("nginx did not come up: %1").arg(QString::fromUtf8(log.readAll()));
    return false;
}

QList<int> WebTestServer::Statuses(const QString &prefix) const
{
    QFile log(dir.path() + "/access.log");
    QList<int> statuses;
    if (!log.open(QIODevice::ReadOnly))
        return statuses;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2 && fields[0].startsWith(prefix.toUtf8()))
            statuses += fields[1].toInt();
    }
    return statuses;
}
