#pragma once
// The game's copies of what the league publishes for it (standings.json and the game status
// files), kept in the data folder's league/ folder with when and from where each was fetched.
// Nothing here touches the network: reading a copy costs a file read and nothing else.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

struct TLeagueCopy {
    QByteArray Body;       // the file as the league's server sent it, checked before it was kept
    QString Url;           // where it came from
    QString ETag, LastModified;  // the server's validators, for the next conditional request
    qint64 FetchedSecs = 0;      // when the server last vouched for it (a full answer or a 304)
};

// The copy's file for a site file ("standings.json", "games/3f.json") in `folder`.
QString LeagueCopyPath(const QString &folder, const QString &siteFile);
// The copy, or nothing when there is none or it cannot be read (damaged copies count as none).
std::optional<TLeagueCopy> ReadLeagueCopy(const QString &folder, const QString &siteFile);
// Replaces the copy whole (written aside, then renamed; readable by its owner only). The
// reason when it fails, empty otherwise.
QString WriteLeagueCopy(const QString &folder, const QString &siteFile, const TLeagueCopy &copy);

// The line beside the verdict: where `total` of a game of `levels` levels would rank, from the
// last copy of the standings ("Your 104407 would rank 37th of 1,204 this week (top 3 %)"), with
// the copy's age when it is older than a day; empty when there is no copy.
QString LeagueRankLine(const QString &folder, int64_t total, int levels, qint64 nowSecs);
