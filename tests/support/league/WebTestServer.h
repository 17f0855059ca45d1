#pragma once
// Debian's nginx on loopback over TLS, with a certificate from a throw-away CA, serving a folder
// the test fills (www/): the league's site as a player's game fetches it. Besides the files:
//   /slow/...   the folder's files at 100 bytes a second,
//   /moved/...  a redirect to the same path under /league/ on another host name (localhost),
//   /same/...   a redirect to the same path under /league/ on this host.
// Stopped, and its files gone, with the object.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class WebTestServer {
public:
    WebTestServer();
    ~WebTestServer();
    WebTestServer(const WebTestServer &) = delete;
    WebTestServer &operator=(const WebTestServer &) = delete;

    // False, with the reason, when nginx or openssl is missing or the server does not come up.
    bool Start(QString &why);
    quint16 Port() const { return port; }
    QString Root() const { return dir.path() + QStringLiteral("/www/"); }  // the served folder
    QString CaFile() const { return caFile; }
    QString Url(const QString &path) const;  // "https://127.0.0.1:PORT/" + path
    // The status codes the server answered, one per request, in order, for paths starting with `prefix`.
    QList<int> Statuses(const QString &prefix) const;

private:
    QTemporaryDir dir;
    std::unique_ptr<QProcess> nginx;
    quint16 port = 0;
    QString caFile;
};
