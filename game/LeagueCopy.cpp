#include "LeagueCopy.h"

#include "DataFolder.h"
#include "LeagueStandings.h"
#include "RegularFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {
const QByteArray Magic = QByteArrayLiteral("TAZMO-LEAGUE-COPY 1\n");

QString ageText(qint64 secs)
{
    const qint64 days = secs / 86400;
    if (days < 1)
        return {};
    return days == 1 ? QStringLiteral("1 day ago") : QStringLiteral("%1 days ago").arg(days);
}
}

QString LeagueCopyPath(const QString &folder, const QString &siteFile)
{
    QString name = siteFile;
    name.replace(u'/', u'-');
    return folder + QStringLiteral("league/") + name + QStringLiteral(".copy");
}

std::optional<TLeagueCopy> ReadLeagueCopy(const QString &folder, const QString &siteFile)
{
    const TRegularFile file = TRegularFile::Read(LeagueCopyPath(folder, siteFile), LeagueStandings::MaxFileBytes + 64 * 1024);
    if (!file.Ok() || !file.Bytes.startsWith(Magic))
        return std::nullopt;
    const qsizetype headerEnd = file.Bytes.indexOf('\n', Magic.size());
    if (headerEnd < 0)
        return std::nullopt;
    const QJsonObject header = QJsonDocument::fromJson(file.Bytes.mid(Magic.size(), headerEnd - Magic.size())).object();
    if (!header.value(QLatin1String("fetched")).isDouble())
        return std::nullopt;
    TLeagueCopy copy;
    copy.Url = header.value(QLatin1String("url")).toString();
    copy.ETag = header.value(QLatin1String("etag")).toString();
    copy.LastModified = header.value(QLatin1String("modified")).toString();
    copy.FetchedSecs = qint64(header.value(QLatin1String("fetched")).toDouble());
    copy.Body = file.Bytes.mid(headerEnd + 1);
    return copy;
}

QString WriteLeagueCopy(const QString &folder, const QString &siteFile, const TLeagueCopy &copy)
{
    if (const QString problem = CreateDataFolder(folder + QStringLiteral("league/")); !problem.isEmpty())
        return problem;
    const QString path = LeagueCopyPath(folder, siteFile);
    const QJsonObject header{{"url", copy.Url},
                             {"etag", copy.ETag},
                             {"modified", copy.LastModified},
                             {"fetched", copy.FetchedSecs}};
    const QByteArray bytes = Magic + QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n' + copy.Body;
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    }
    if (!file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return {};
}

QString LeagueRankLine(const QString &folder, int64_t total, int levels, qint64 nowSecs)
{
    const auto copy = ReadLeagueCopy(folder, QStringLiteral("standings.json"));
    if (!copy)
        return {};
    const auto standings = LeagueStandings::ReadStandings(copy->Body);
    if (!standings.Ok())
        return {};
    // This week's board while the copy is of this week and has players; else all time's.
    const LeagueStandings::TBoard *board = nullptr;
    if (standings->Week == LeagueStandings::WeekName(nowSecs))
        board = standings->Board(QStringLiteral("week"), levels);
    if (!board || board->Players == 0)
        board = standings->Board(QStringLiteral("all-time"), levels);
    if (!board || board->Players == 0)
        return {};
    QString line = LeagueStandings::RankSentence(total, LeagueStandings::PlaceOf(*board, total), board->Period);
    if (const QString age = ageText(nowSecs - copy->FetchedSecs); !age.isEmpty())
        line += QStringLiteral(", as the league stood %1").arg(age);
    return line;
}
