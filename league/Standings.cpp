#include "Standings.h"

#include "History.h"
#include "LeagueStandings.h"
#include "Publish.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <algorithm>
#include <map>

using namespace LeagueStandings;

namespace {
constexpr qint64 WeekSecs = 7 * 86400;

QString utcText(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss'Z'"));
}


QString finishedStamp(const TLeagueGame &g)
{
    TGameRecord record;
    record.FinishedSecs = g.FinishedUtc;
    record.OffsetSecs = g.OffsetSecs;
    return QString::fromLatin1(record.FinishedText());
}

QJsonObject board(const std::vector<TLeagueGame> &games, const QString &period, int levels, qint64 weekStart)
{
    std::map<qint64, const TLeagueGame *> best;
    for (const TLeagueGame &g : games) {
        // The week counts a game by when it was played, but never later than when it came in.
        if (g.Levels != levels || (period == QLatin1String("week") && (std::min(g.FinishedUtc, g.Received) < weekStart
                                                                       || std::min(g.FinishedUtc, g.Received) >= weekStart + WeekSecs)))
            continue;
        auto [it, fresh] = best.emplace(g.PlayerId, &g);
        if (!fresh && RanksAbove(&g, it->second))
            it->second = &g;
    }
    std::vector<const TLeagueGame *> order;
    std::map<size_t, int64_t> counts;
    for (const auto &entry : best) {
        order.push_back(entry.second);
        ++counts[BucketOf(entry.second->Total)];
    }
    std::sort(order.begin(), order.end(), RanksAbove);
    QJsonArray buckets;
    const auto &edges = Edges();
    for (const auto &[index, players] : counts)
        buckets.append(QJsonArray{qint64(edges[index]), qint64(edges[index + 1]), qint64(players)});
    QJsonArray top;
    int rank = 0;
    for (size_t i = 0; i < order.size() && i < size_t(TopCount); ++i) {
        if (i == 0 || order[i]->Total != order[i - 1]->Total)
            rank = int(i + 1);
        top.append(QJsonObject{{"rank", rank},
                               {"nickname", order[i]->Nickname},
                               {"total", order[i]->Total},
                               {"finished", finishedStamp(*order[i])},
                               {"levels", order[i]->Levels}});
    }
    return QJsonObject{{"period", period},
                       {"levels", levels},
                       {"players", qint64(order.size())},
                       {"buckets", buckets},
                       {"top", top}};
}

// Counts of players' best totals, by total: how many are above a total, as games come in.
class TBestCounts {
public:
    explicit TBestCounts(std::vector<int32_t> totals) : values(std::move(totals)), tree(values.size() + 1, 0)
    {
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
    }
    void Add(int32_t total, int delta)
    {
        for (size_t i = indexOf(total) + 1; i < tree.size(); i += i & (~i + 1))
            tree[i] += delta;
    }
    int64_t Above(int32_t total) const { return all - atOrBelow(total); }
    int64_t all = 0;

private:
    size_t indexOf(int32_t total) const { return size_t(std::lower_bound(values.begin(), values.end(), total) - values.begin()); }
    int64_t atOrBelow(int32_t total) const
    {
        int64_t sum = 0;
        for (size_t i = indexOf(total) + 1; i > 0; i -= i & (~i + 1))
            sum += tree[i];
        return sum;
    }
    std::vector<int32_t> values;
    std::vector<int64_t> tree;
};

struct TCountedAt {
    int64_t Rank = 0, Players = 0;
    int Levels = 1;
};

// Each counted game's rank when it came in, among the players' best games of its number of
// levels that had come in by then: one more than the other players whose best was higher.
std::map<QString, TCountedAt> ranksWhenCounted(const std::vector<TLeagueGame> &games)
{
    std::map<QString, TCountedAt> at;
    for (int levels = 1; levels <= 2; ++levels) {
        std::vector<const TLeagueGame *> arrived;
        std::vector<int32_t> totals;
        for (const TLeagueGame &g : games)
            if (g.Levels == levels) {
                arrived.push_back(&g);
                totals.push_back(g.Total);
            }
        std::sort(arrived.begin(), arrived.end(), [](const TLeagueGame *a, const TLeagueGame *b) {
            return a->Received != b->Received ? a->Received < b->Received : a->Uuid < b->Uuid;
        });
        TBestCounts counts(std::move(totals));
        std::map<qint64, int32_t> best;
        for (const TLeagueGame *g : arrived) {
            const auto mine = best.find(g->PlayerId);
            if (mine == best.end()) {
                best.emplace(g->PlayerId, g->Total);
                counts.Add(g->Total, 1);
                ++counts.all;
            } else if (g->Total > mine->second) {
                counts.Add(mine->second, -1);
                counts.Add(g->Total, 1);
                mine->second = g->Total;
            }
            // The player's own best, now at least this total, is not above it.
            at[g->Uuid] = {1 + counts.Above(g->Total), counts.all, levels};
        }
    }
    return at;
}
}

namespace {
// standings.json: the four boards and the week they are of.
TSiteFile standingsFile(const std::vector<TLeagueGame> &games, qint64 t)
{
    const qint64 weekStart = WeekStart(t);
    QJsonArray boards;
    for (const char *period : {"all-time", "week"})
        for (int levels = 1; levels <= 2; ++levels)
            boards.append(board(games, QLatin1String(period), levels, weekStart));
    const QJsonObject standings{
        {"format", Format},
        {"generated", utcText(t)},
        {"week",
         QJsonObject{{"name", WeekName(t)},
                     {"start", utcText(weekStart)},
                     {"end", utcText(weekStart + WeekSecs)}}},
        {"boards", boards}};
    return {QStringLiteral("standings.json"), QJsonDocument(standings).toJson(QJsonDocument::Compact)};
}

// games/XX.json: each game once, counted above all, then the first word the league has on it.
// Every shard, empty ones too: a game missing from its shard is one the league has not seen.
void addStatusShards(std::vector<TSiteFile> &files, const std::vector<TLeagueGame> &games,
                     const std::vector<TUuidStanding> &others)
{
    std::map<QString, QJsonObject> statuses;
    for (const auto &[uuid, at] : ranksWhenCounted(games))
        statuses[uuid.toLower()] = QJsonObject{{"game", uuid.toLower()}, {"status", "counted"}, {"rank", qint64(at.Rank)},
                                               {"players", qint64(at.Players)}, {"levels", at.Levels}};
    for (const TUuidStanding &o : others) {
        const QString uuid = o.Uuid.toLower();
        if (uuid.size() != 36 || statuses.count(uuid))
            continue;
        if (o.Outcome == TOutcome::Disputed)
            statuses[uuid] = QJsonObject{{"game", uuid}, {"status", "disputed"}};
        else
            statuses[uuid] = QJsonObject{{"game", uuid}, {"status", "refused"}, {"reason", o.Reason}};
    }
    std::map<QString, QJsonArray> shards;
    for (int i = 0; i < 256; ++i)
        shards[QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0'))];
    for (const auto &[uuid, entry] : statuses)
        if (const auto shard = shards.find(uuid.left(2)); shard != shards.end())
            shard->second.append(entry);
    for (const auto &[prefix, entries] : shards)
        files.push_back({QStringLiteral("games/%1.json").arg(prefix),
                         QJsonDocument(QJsonObject{{"format", Format}, {"games", entries}}).toJson(QJsonDocument::Compact)});
}
}

std::vector<TSiteFile> StandingsFiles(const std::vector<TLeagueGame> &games, const std::vector<TUuidStanding> &others,
                                      const QDateTime &now)
{
    std::vector<TSiteFile> files{standingsFile(games, now.toSecsSinceEpoch())};
    addStatusShards(files, games, others);
    return files;
}
