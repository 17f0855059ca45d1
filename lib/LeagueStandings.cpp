/*
 * Reads the league's published JSON into plain structures and works out where a total would stand
 * among the players counted there. ReadStandings checks the top object, then the boards in turn;
 * the first thing wrong turns the whole result into a TFileProblem, so a board read here has
 * buckets that ascend and add up, as PlaceOf needs. Its TPlace then goes to RankSentence for the
 * wording. Edges and BucketOf give the fixed histogram but take no part in reading: a board's own
 * bucket limits are used as published.
 */
#include "LeagueStandings.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <climits>
#include <cmath>

namespace LeagueStandings {
namespace {
constexpr int64_t ExactUpTo = 200;  // one-point buckets up to here from zero

std::vector<int64_t> makeEdges()
{
    // The edges of the non-negative side: 0, 1, ..., 200, then each one 0.5 % (rounded down)
    // beyond the last, up to the highest total.
    std::vector<int64_t> up;
    for (int64_t e = 0; e <= ExactUpTo; ++e)
        up.push_back(e);
    // From 200 to 399 the step e / 200 is 1, so buckets stay one point wide up to 400; then 400 is
    // followed by 402 and 600 by 603. The cut at INT32_MAX makes that the last edge and ends the
    // loop.
    for (int64_t e = ExactUpTo; e < INT32_MAX;) {
        e = std::min<int64_t>(INT32_MAX, e + std::max<int64_t>(1, e / 200));
        up.push_back(e);
    }
    // The negative side mirrors it; below all, one edge under the lowest total.
    std::vector<int64_t> edges;
    edges.reserve(up.size() * 2 + 1);
    // The mirrored edges reach down only to -INT32_MAX, one above INT32_MIN. A bucket leaves out
    // its lower edge, so the lowest total needs this one, which takes 64 bits.
    edges.push_back(int64_t(INT32_MIN) - 1);
    for (auto it = up.rbegin(); it != up.rend(); ++it)
        if (*it > 0)
            edges.push_back(-*it);
    edges.insert(edges.end(), up.begin(), up.end());
    return edges;
}

bool isInteger(const QJsonValue &v)
{
    // Below 9.0e15, just under 2^53, a double holds each whole number exactly, so the later casts
    // to int64_t lose nothing. A missing key or a string fails.
    return v.isDouble() && std::floor(v.toDouble()) == v.toDouble() && std::abs(v.toDouble()) < 9.0e15;
}

QString ordinal(int64_t n, const QLocale &english)
{
    // The last two digits are tested first because 11 to 13 take th in each hundred: 112th, but
    // 122nd.
    const int64_t tens = n % 100, ones = n % 10;
    const char *suffix = tens >= 11 && tens <= 13 ? "th" : ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th";
    return english.toString(qlonglong(n)) + QLatin1String(suffix);
}

const QRegularExpression &uuidPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern;
}
}

const std::vector<int64_t> &Edges()
{
    static const std::vector<int64_t> edges = makeEdges();
    return edges;
}

size_t BucketOf(int64_t total)
{
    // The search skips the first edge, so one edge precedes whatever it finds: 401 finds 402 and
    // gets the index of 400. The total must fit 32 bits; above INT32_MAX no edge is found and the
    // index belongs to no bucket.
    const auto &edges = Edges();
    // The first edge at or above the total closes its bucket.
    const auto it = std::lower_bound(edges.begin() + 1, edges.end(), total);
    return size_t(it - edges.begin()) - 1;
}

qint64 WeekStart(qint64 utcSecs)
{
    const QDate day = QDateTime::fromSecsSinceEpoch(utcSecs, QTimeZone::utc()).date();
    // dayOfWeek runs from 1 for Monday to 7 for Sunday, so Monday stays and Sunday goes back six
    // days.
    const QDate monday = day.addDays(1 - day.dayOfWeek());
    return QDateTime(monday, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
}

QString WeekName(qint64 utcSecs)
{
    int year = 0;
    // weekNumber also sets the ISO year, which can differ from the calendar's around New Year: a
    // Friday 1 January belongs to week 53 of the year before.
    const int week = QDateTime::fromSecsSinceEpoch(utcSecs, QTimeZone::utc()).date().weekNumber(&year);
    return QStringLiteral("%1-W%2").arg(year, 4, 10, QLatin1Char('0')).arg(week, 2, 10, QLatin1Char('0'));
}

const TBoard *TStandings::Board(const QString &period, int levels) const
{
    for (const TBoard &b : Boards)
        if (b.Period == period && b.Levels == levels)
            return &b;
    return nullptr;
}

namespace {
// A league file's top object, or why not ("`what` are too large", "... are not JSON").
TFileValue<QJsonObject> jsonObject(const QByteArray &bytes, const QString &what)
{
    if (bytes.size() > MaxFileBytes)
        return TFileProblem{{}, QStringLiteral("%1 are too large (%2 bytes)").arg(what).arg(bytes.size()), {}};
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject())
        return TFileProblem{{}, QStringLiteral("%1 are not JSON: %2").arg(what, parse.errorString()), {}};
    return doc.object();
}

TFileProblem damagedStandings(const QString &what)
{
    return {{}, QStringLiteral("the standings are damaged: %1").arg(what), {}};
}

// One board: its period and levels, its buckets in order adding up to its players, its top.
TFileValue<TBoard> readBoard(const QJsonObject &bo)
{
    TBoard b;
    b.Period = bo.value(QLatin1String("period")).toString();
    b.Levels = bo.value(QLatin1String("levels")).toInt();
    // A missing levels reads as 0 and a missing period as empty, so both fail here without a test
    // of their own.
    if ((b.Period != QLatin1String("all-time") && b.Period != QLatin1String("week")) || (b.Levels != 1 && b.Levels != 2)
        || !isInteger(bo.value(QLatin1String("players"))))
        return damagedStandings(QStringLiteral("a board without its period, levels or players"));
    b.Players = int64_t(bo.value(QLatin1String("players")).toDouble());
    int64_t counted = 0, last = INT64_MIN;
    for (const QJsonValue &kv : bo.value(QLatin1String("buckets")).toArray()) {
        const QJsonArray k = kv.toArray();
        if (k.size() != 3 || !isInteger(k[0]) || !isInteger(k[1]) || !isInteger(k[2]))
            return damagedStandings(QStringLiteral("a bucket is not three whole numbers"));
        TBucket bucket{int64_t(k[0].toDouble()), int64_t(k[1].toDouble()), int64_t(k[2].toDouble())};
        // Gaps are allowed, since empty buckets are not listed, but overlaps are not: (5, 6] then
        // (8, 9] passes, (5, 8] then (7, 9] does not. The first bucket is compared with INT64_MIN
        // and so cannot clash.
        if (bucket.Above >= bucket.UpTo || bucket.Above < last || bucket.Players <= 0)
            return damagedStandings(QStringLiteral("buckets out of order"));
        last = bucket.UpTo;
        counted += bucket.Players;
        b.Buckets.push_back(bucket);
    }
    if (counted != b.Players)
        return damagedStandings(QStringLiteral("the buckets do not add up to the players"));
    for (const QJsonValue &tv : bo.value(QLatin1String("top")).toArray()) {
        const QJsonObject t = tv.toObject();
        if (!isInteger(t.value(QLatin1String("rank"))) || !isInteger(t.value(QLatin1String("total"))))
            return damagedStandings(QStringLiteral("a top entry without its rank or total"));
        b.Top.push_back({t.value(QLatin1String("rank")).toInt(), t.value(QLatin1String("nickname")).toString(),
                         int64_t(t.value(QLatin1String("total")).toDouble()),
                         t.value(QLatin1String("finished")).toString(), t.value(QLatin1String("levels")).toInt()});
        if (b.Top.size() > size_t(TopCount))
            return damagedStandings(QStringLiteral("more than %1 in a top").arg(TopCount));
    }
    return b;
}
}

TFileValue<TStandings> ReadStandings(const QByteArray &bytes)
{
    const TFileValue<QJsonObject> read = jsonObject(bytes, QStringLiteral("the standings"));
    if (!read.Ok())
        return TFileProblem{{}, read.Message(), {}};
    const QJsonObject &root = *read;
    // A missing format reads as 0 and is refused like a wrong one.
    if (root.value(QLatin1String("format")).toInt() != Format)
        return damagedStandings(QStringLiteral("not format %1").arg(Format));
    TStandings s;
    s.Generated = root.value(QLatin1String("generated")).toString();
    s.Week = root.value(QLatin1String("week")).toObject().value(QLatin1String("name")).toString();
    if (!QDateTime::fromString(s.Generated, Qt::ISODate).isValid())
        return damagedStandings(QStringLiteral("no time it was made"));
    const QJsonValue boards = root.value(QLatin1String("boards"));
    if (!boards.isArray())
        return damagedStandings(QStringLiteral("no boards"));
    for (const QJsonValue &bv : boards.toArray()) {
        TFileValue<TBoard> board = readBoard(bv.toObject());
        if (!board.Ok())
            return TFileProblem{{}, board.Message(), {}};
        s.Boards.push_back(std::move(board).Value());
    }
    return s;
}

TPlace PlaceOf(const TBoard &board, int64_t total)
{
    double above = 0;
    // With 10 players in (400, 402], a total of 401 counts 10 * 1 / 2 = 5 of them above it and
    // ranks 6th. A total equal to UpTo counts none of the bucket, one equal to Above counts them
    // all.
    for (const TBucket &k : board.Buckets) {
        if (k.Above >= total)
            above += double(k.Players);
        else if (k.UpTo > total)  // the total lies inside: its players taken as spread evenly over it
            above += double(k.Players) * double(k.UpTo - total) / double(k.UpTo - k.Above);
    }
    TPlace place;
    place.Rank = 1 + int64_t(std::llround(above));
    // A total below all 10 players of a board gets rank 11, so Players grows to 11 and Top stays
    // at 100. On an empty board this gives 1 and keeps the division below from meeting zero.
    place.Players = std::max(board.Players, place.Rank);
    place.Percentile = board.Players > 0 ? std::max(0.0, double(board.Players) - above) * 100.0 / double(board.Players) : 0;
    place.Top = double(place.Rank) * 100.0 / double(place.Players);
    return place;
}

QString RankSentence(int64_t total, const TPlace &place, const QString &period)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Rank 3 of 1204 is about 0.25 %, which rounds to 0; the least shown is 1.
    const int64_t top = std::max<int64_t>(1, std::llround(place.Top));
    return QStringLiteral("Your %1 would rank %2 of %3 %4 (top %5 %)")
        .arg(QString::number(total), ordinal(place.Rank, english), english.toString(qlonglong(place.Players)),
             period == QLatin1String("week") ? QStringLiteral("this week") : QStringLiteral("of all time"),
             QString::number(top));
}

QString StatusFileName(const QString &uuid)
{
    return QStringLiteral("games/%1.json").arg(uuid.left(2).toLower());
}

TFileValue<std::vector<TGameStatus>> ReadStatuses(const QByteArray &bytes)
{
    const TFileValue<QJsonObject> read = jsonObject(bytes, QStringLiteral("the game statuses"));
    if (!read.Ok())
        return TFileProblem{{}, read.Message(), {}};
    const QJsonObject &root = *read;
    if (root.value(QLatin1String("format")).toInt() != Format || !root.value(QLatin1String("games")).isArray())
        return TFileProblem{{}, QStringLiteral("the game statuses are damaged"), {}};
    std::vector<TGameStatus> statuses;
    for (const QJsonValue &v : root.value(QLatin1String("games")).toArray()) {
        const QJsonObject o = v.toObject();
        TGameStatus s;
        s.Uuid = o.value(QLatin1String("game")).toString();
        s.Status = o.value(QLatin1String("status")).toString();
        s.Reason = o.value(QLatin1String("reason")).toString();
        s.Rank = int64_t(o.value(QLatin1String("rank")).toDouble());
        s.Players = int64_t(o.value(QLatin1String("players")).toDouble());
        s.Levels = o.value(QLatin1String("levels")).toInt();
        const bool known = s.Status == QLatin1String("counted") || s.Status == QLatin1String("refused")
            || s.Status == QLatin1String("disputed");
        // One bad entry refuses the whole file. Reason, rank, players and levels are not required:
        // absent, they read as empty or 0.
        if (!uuidPattern().match(s.Uuid).hasMatch() || !known)
            return TFileProblem{{}, QStringLiteral("the game statuses are damaged: an entry without its game or status"), {}};
        statuses.push_back(std::move(s));
    }
    return statuses;
}
}
