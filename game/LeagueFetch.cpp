#include "LeagueFetch.h"

#include "Guard.h"
#include "LeagueCopy.h"
#include "LeagueStandings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslCertificate>
#include <QUrl>
#include <deque>

Q_LOGGING_CATEGORY(lcLeague, "tazmo.league", QtWarningMsg)

namespace {
constexpr int TransferTimeoutMs = 30000;

struct TJob {
    TSettings Settings;
    QString Folder;
    QStringList Files;  // site files, relative to the league's URL
};

class TLeagueFetcher : public QObject {
public:
    explicit TLeagueFetcher(QObject *parent) : QObject(parent), network(new QNetworkAccessManager(this)) {}

    void Add(TJob job)
    {
        jobs.push_back(std::move(job));
        if (!running)
            next();
    }
    bool Busy() const { return running || !jobs.empty(); }
    std::function<void()> Done;

private:
    void next()
    {
        running = false;
        if (current.Files.isEmpty()) {
            if (jobs.empty()) {
                if (Done)
                    Guard([this] { Done(); });
                return;
            }
            current = std::move(jobs.front());
            jobs.pop_front();
            // Each refresh checks its own certificates: no connection of an earlier one is reused.
            network->clearConnectionCache();
        }
        running = true;
        fetch(current.Files.takeFirst());
    }

    // Every answer ends here once, whatever became of it.
    void finish(QNetworkReply *reply)
    {
        reply->deleteLater();
        QMetaObject::invokeMethod(this, [this] { next(); }, Qt::QueuedConnection);
    }

    void fetch(const QString &siteFile)
    {
        QUrl base(current.Settings.LeagueUrl.trimmed());
        if (!base.path().endsWith(u'/'))
            base.setPath(base.path() + u'/');
        const QUrl url = base.resolved(QUrl(siteFile));
        if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
            qCWarning(lcLeague).noquote() << "not fetched, the league's address is not an HTTPS one:" << current.Settings.LeagueUrl;
            current.Files.clear();
            QMetaObject::invokeMethod(this, [this] { next(); }, Qt::QueuedConnection);
            return;
        }
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setTransferTimeout(TransferTimeoutMs);
        request.setSslConfiguration(tls());
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Zelvix Tazmo"));
        const auto copy = ReadLeagueCopy(current.Folder, siteFile);
        if (copy && copy->Url == url.toString()) {
            if (!copy->ETag.isEmpty())
                request.setRawHeader("If-None-Match", copy->ETag.toLatin1());
            if (!copy->LastModified.isEmpty())
                request.setRawHeader("If-Modified-Since", copy->LastModified.toLatin1());
        }
        QNetworkReply *reply = network->get(request);
        const QString folder = current.Folder;
        connect(reply, &QNetworkReply::redirected, this, [reply, url](const QUrl &to) {
            if (to.scheme() == url.scheme() && to.host() == url.host() && to.port() == url.port()) {
                emit reply->redirectAllowed();
                return;
            }
            qCWarning(lcLeague).noquote() << "refused a redirect to another place:" << url.toString() << "->" << to.toString();
            reply->setProperty("refused", true);
            reply->abort();
        });
        connect(reply, &QNetworkReply::downloadProgress, this, [reply, url](qint64 received, qint64 total) {
            if ((received > LeagueStandings::MaxFileBytes || total > LeagueStandings::MaxFileBytes) && !reply->property("refused").toBool()) {
                qCWarning(lcLeague).noquote() << "refused an answer over" << LeagueStandings::MaxFileBytes << "bytes:" << url.toString();
                reply->setProperty("refused", true);
                reply->abort();
            }
        });
        connect(reply, &QNetworkReply::finished, this, [this, reply, url, siteFile, folder, copy] {
            Guard([&] { take(reply, url, siteFile, folder, copy); });
            finish(reply);
        });
    }

    void take(QNetworkReply *reply, const QUrl &url, const QString &siteFile, const QString &folder,
              const std::optional<TLeagueCopy> &copy)
    {
        if (reply->property("refused").toBool())
            return;  // said already
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError && status != 304) {
            qCWarning(lcLeague).noquote() << "cannot fetch" << url.toString() + ":" << reply->errorString();
            return;
        }
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        if (status == 304) {
            if (!copy)
                return;
            TLeagueCopy vouched = *copy;
            vouched.FetchedSecs = now;
            if (const QString problem = WriteLeagueCopy(folder, siteFile, vouched); !problem.isEmpty())
                qCWarning(lcLeague).noquote() << problem;
            return;
        }
        if (status != 200) {
            qCWarning(lcLeague).noquote() << "cannot fetch" << url.toString() + ": the server answered" << status;
            return;
        }
        const QByteArray body = reply->read(LeagueStandings::MaxFileBytes + 1);
        const TFileResult read = siteFile == QLatin1String("standings.json") ? LeagueStandings::ReadStandings(body).Result()
                                                                              : LeagueStandings::ReadStatuses(body).Result();
        if (!read.Ok()) {
            qCWarning(lcLeague).noquote() << "kept the last copy," << url.toString() << "is not usable:" << read.Message();
            return;
        }
        TLeagueCopy fresh;
        fresh.Body = body;
        fresh.Url = url.toString();
        fresh.ETag = QString::fromLatin1(reply->rawHeader("ETag"));
        fresh.LastModified = QString::fromLatin1(reply->rawHeader("Last-Modified"));
        fresh.FetchedSecs = now;
        if (const QString problem = WriteLeagueCopy(folder, siteFile, fresh); !problem.isEmpty())
            qCWarning(lcLeague).noquote() << problem;
    }

    QSslConfiguration tls() const
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        config.setProtocol(QSsl::TlsV1_2OrLater);
        if (!current.Settings.CaFile.isEmpty()) {
            const QList<QSslCertificate> extra = QSslCertificate::fromPath(current.Settings.CaFile, QSsl::Pem);
            if (extra.isEmpty())
                qCWarning(lcLeague).noquote() << "cannot read the CA certificates in" << current.Settings.CaFile;
            config.addCaCertificates(extra);
        }
        return config;
    }

    QNetworkAccessManager *network;
    std::deque<TJob> jobs;
    TJob current;
    bool running = false;
};

QPointer<TLeagueFetcher> &fetcher()
{
    static QPointer<TLeagueFetcher> one;
    return one;
}

TLeagueFetcher *theFetcher()
{
    if (!fetcher())
        fetcher() = new TLeagueFetcher(QCoreApplication::instance());
    return fetcher();
}
}

namespace LeagueFetch {
void Refresh(const TSettings &settings, const QString &folder, const QStringList &uuids)
{
    TJob job{settings, folder, {QStringLiteral("standings.json")}};
    for (const QString &uuid : uuids) {
        const QString file = LeagueStandings::StatusFileName(uuid);
        if (!job.Files.contains(file))
            job.Files += file;
    }
    theFetcher()->Add(std::move(job));
}

bool Busy()
{
    return fetcher() && fetcher()->Busy();
}

void Stop()
{
    delete fetcher().data();
}

void OnDone(std::function<void()> done)
{
    theFetcher()->Done = std::move(done);
}
}
