#pragma once
// The league's standings as it publishes them for the game (standings.json) and the status of
// each mailed game (games/<first two hex digits of its UUID>.json): the one histogram scheme
// both sides share, and the game's reading of both files. The files' formats are described by
// docs/league-standings.schema.json and docs/league-game-status.schema.json.
#include "FileResult.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace LeagueStandings {
// The histogram's fixed edges, ascending, from below the lowest 32-bit total to the highest.
// A bucket holds the totals t with edge[i] < t <= edge[i + 1]. Up to 200 points from zero the
// buckets are one point wide; beyond, each is at most 0.5 % of its lower edge's size, so every
// total of a bucket lies within 0.5 % of both its edges.
const std::vector<int64_t> &Edges();
// The index i of the bucket (edge[i], edge[i + 1]] that holds `total`.
size_t BucketOf(int64_t total);

// The week the standings call "this week": the ISO week (Monday 00:00 to the next Monday
// 00:00, UTC) that holds `utcSecs`; its start, and its name ("2026-W51").
qint64 WeekStart(qint64 utcSecs);
QString WeekName(qint64 utcSecs);

constexpr int TopCount = 10;
constexpr int Format = 1;
// The largest standings or status file the game reads.
constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

struct TBucket {
    int64_t Above = 0, UpTo = 0;  // (Above, UpTo]
    int64_t Players = 0;
};

struct TTopEntry {
    int Rank = 0;
    QString Nickname;
    int64_t Total = 0;
    QString Finished;
    int Levels = 1;
};

// One ranking: a period ("all-time" or "week") and a number of levels played.
struct TBoard {
    QString Period;
    int Levels = 1;
    int64_t Players = 0;
    std::vector<TBucket> Buckets;  // ascending, only those with players
    std::vector<TTopEntry> Top;
};

struct TStandings {
    QString Generated;  // ISO 8601, UTC
    QString Week;       // "2026-W51"
    std::vector<TBoard> Boards;
    const TBoard *Board(const QString &period, int levels) const;
};

// Reads standings.json; the reason (no file named) when it is not a well-formed one.
TFileValue<TStandings> ReadStandings(const QByteArray &bytes);

// Where a total would stand on a board: its rank (1 + the players whose best is above it, those
// inside its bucket shared out by its place in the bucket), and its percentile, the share of the
// players whose best is not above it. Both exact for a total on a bucket's edge.
struct TPlace {
    int64_t Rank = 1;
    int64_t Players = 0;
    double Percentile = 0;  // percent of the board's players
    double Top = 0;         // Rank as a percent of Players
};
TPlace PlaceOf(const TBoard &board, int64_t total);

// "Your 104407 would rank 37th of 1,204 this week (top 3 %)"
QString RankSentence(int64_t total, const TPlace &place, const QString &period);

// A mailed game's status as the league published it.
struct TGameStatus {
    QString Uuid;
    QString Status;  // "counted", "refused", "disputed"
    QString Reason;  // refused: why
    int64_t Rank = 0, Players = 0;  // counted: its rank when it was counted, of how many players
    int Levels = 0;
};
// The status file's name for a game: "games/3f.json".
QString StatusFileName(const QString &uuid);
// Reads a status file; the reason (no file named) when it is not a well-formed one.
TFileValue<std::vector<TGameStatus>> ReadStatuses(const QByteArray &bytes);
}
