/*
 * Turns verified games into a static league site and publishes it into a folder. BuildSite works
 * purely in memory: it groups games by player, ranks them and returns the stylesheet, index, JSON,
 * player pages and a mark file as name and bytes. WriteSite does the disk work under a folder
 * lock: it checks the target, writes the files into a work folder inside it, syncs, moves each
 * top-level entry into place and then clears leftovers. RanksAbove is the one ordering behind
 * every ranking here, and text from players or mails goes through esc before it enters HTML.
 */
#include "Publish.h"

#include "GamePage.h"
#include "GameRules.h"
#include "History.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The presence of this file is what lets a later publish accept a folder that is not empty, so
// renaming it would make prepareTarget refuse sites already published. WorkPrefix is built from it
// too.
const QString SiteMark = QStringLiteral(".tazmo-league");

namespace {
// Bounds three things at once: the index table, the top list in league.json, and the players whose
// own page names a rank.
constexpr int TopAllTime = 100;
constexpr int TopWeek = 20;
constexpr int ApartOnIndex = 20;
// A rolling span of 604800 seconds counted back from the moment of building, not a calendar week.
constexpr qint64 WeekSecs = 7 * 86400;

// The class names here must match those the page builders write. Some are chosen at run time:
// stageTable puts beat or missed on both the time and its bar.
const char *const Style = R"css(:root{color-scheme:light}
body{margin:0;font-family:system-ui,-apple-system,"Segoe UI",Roboto,"Liberation Sans",Arial,sans-serif;background:#f3f4f6;color:#1c2230;line-height:1.4}
header{background:#1c2230;color:#fff;padding:1rem 1rem .8rem}
header h1{margin:0 0 .2rem;font-size:1.5rem;overflow-wrap:anywhere}
header p{margin:0;color:#c9d1e0}
header a{color:#bcd7ff}
main{max-width:60rem;margin:0 auto;padding:1rem}
section{background:#fff;border-radius:6px;padding:.4rem 1rem 1rem;margin:0 0 1rem;box-shadow:0 1px 2px rgba(0,0,0,.1)}
h2{font-size:1.15rem;margin:.6rem 0;overflow-wrap:anywhere}
.note{color:#5b6475;font-size:.9rem;margin:.2rem 0 .6rem}
.wrap{overflow-x:auto}
table{border-collapse:collapse;width:100%}
th,td{padding:.35rem .5rem;text-align:left;border-bottom:1px solid #e4e7ec;vertical-align:top}
th{font-size:.85rem;color:#5b6475;font-weight:600}
.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.rank{width:3rem}
.nick{overflow-wrap:anywhere}
.date{white-space:nowrap}
.day{white-space:nowrap}
tr.first td{font-weight:700}
.swatch{display:inline-block;width:.8rem;height:.8rem;border:1px solid #0003;vertical-align:middle;margin-right:.3rem}
.beat{color:#17803d}
.missed{color:#b42318}
.bar{display:block;height:.45rem;background:#c7d2fe;border-radius:2px}
.bar.beat{background:#86d39c}
.bar.missed{background:#f2a7a0}
svg.chart{width:100%;height:auto;max-width:40rem;display:block}
svg.chart text{font-size:17px;fill:#5b6475}
footer{color:#5b6475;font-size:.85rem;text-align:center;padding:0 1rem 1.5rem}
svg.sw{width:.8rem;height:.8rem;vertical-align:middle;margin-right:.3rem}
.field{max-width:321px;margin:0 auto}
#field{width:100%;height:auto;display:block;border:1px solid #8a8f99}
#field #trail circle{fill:#ffffffb0;stroke:#1c2230;stroke-width:1}
#field #mark{fill:none;stroke:#e11d48;stroke-width:3}
#field #mark.miss{stroke:#f59e0b}
.status{font-variant-numeric:tabular-nums;min-height:2.8em;margin:.5rem 0}
.buttons{margin:.3rem 0}
.buttons button{font:inherit;padding:.35rem .8rem;margin-right:.3rem}
#pos{width:100%}
td.stage{white-space:nowrap}
@media (max-width:40rem){main{padding:.5rem}section{padding:.3rem .5rem .6rem}.narrow-hide{display:none}th,td{padding:.3rem .25rem}.rank{width:auto}.date{white-space:normal;font-size:.85rem}}
)css";

// Text from a mail or a player as HTML text: markup characters escaped, controls dropped.
QString esc(const QString &text)
{
    // Each character is escaped by itself, so text that already holds "&amp;" becomes "&amp;amp;":
    // call this exactly once per value. Quotes are covered as well, which lets the result stand
    // inside an attribute.
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&#39;");
            break;
        default:
            // A tab keeps words apart as a space, while line breaks and other controls vanish:
            // "a", tab, "b", newline, "c" gives "a bc". Characters outside the basic plane arrive
            // as two surrogate units, both well above 32, and pass unchanged.
            if (c.unicode() >= 32 && c.unicode() != 127)
                out += c;
            else if (c.unicode() == u'\t')
                out += u' ';
        }
    }
    return out;
}

// The noun that agrees with a count: "1 player", "2 players", "0 players".
QString noun(qint64 count, const char *one, const char *many)
{
    return QString::fromLatin1(count == 1 ? one : many);
}

// The finish as the clock showed it where the offset applies: FinishedUtc 0 with OffsetSecs 3600
// reads 1970-01-01 01:00.
QDateTime localFinish(const TLeagueGame &g)
{
    return QDateTime::fromSecsSinceEpoch(g.FinishedUtc, QTimeZone(g.OffsetSecs));
}

// No zone is printed, so two games on one table can show times that do not follow their true
// order. Ordering must use FinishedUtc, not this text.
QString dateText(const TLeagueGame &g)
{
    return localFinish(g).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

// The date of a table's cell: on a narrow screen it may break between the day and the time only.
QString dateCell(const TLeagueGame &g)
{
    const QDateTime at = localFinish(g);
    return QStringLiteral("<span class=\"day\">%1</span> %2")
        .arg(at.toString(QStringLiteral("yyyy-MM-dd")), at.toString(QStringLiteral("hh:mm")));
}

// The finish exactly as the game's history file writes it.
QString finishedStamp(const TLeagueGame &g)
{
    // Borrows the record's own formatter so that the two notations cannot drift apart; just the
    // two time fields are filled in for it.
    TGameRecord record;
    record.FinishedSecs = g.FinishedUtc;
    record.OffsetSecs = g.OffsetSecs;
    return QString::fromLatin1(record.FinishedText());
}

// For moments that belong to the league rather than to a game, such as the build time or a mail's
// arrival; the zone is spelled out to set them apart from local finishes.
QString utcText(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd hh:mm 'UTC'"));
}

// The path is relative to the site's top, so pages inside a folder must put "../" before it. It is
// built from the numeric id, so a nickname can change or hold odd characters without affecting the
// link.
QString playerPage(qint64 id)
{
    return QStringLiteral("players/%1.html").arg(id);
}


// Game points into the games vector given to ranking, which must stay alive and unchanged for as
// long as the result is used.
struct TRanked {
    int Rank;
    const TLeagueGame *Game;
};

// Each player's best game among those `take` accepts, best first, equal totals sharing a rank.
template <typename Take>
std::vector<TRanked> ranking(const std::vector<TLeagueGame> &games, Take &&take, int limit)
{
    // One entry per player, keyed by id, so games under different nicknames still compete for the
    // same place.
    std::map<qint64, const TLeagueGame *> best;
    for (const TLeagueGame &g : games) {
        if (!take(g))
            continue;
        auto [it, fresh] = best.emplace(g.PlayerId, &g);
        // emplace leaves an existing entry alone, so the stored game is replaced just when the new
        // one ranks strictly above it; between full equals the first seen stays.
        if (!fresh && RanksAbove(&g, it->second))
            it->second = &g;
    }
    std::vector<const TLeagueGame *> order;
    order.reserve(best.size());
    for (const auto &entry : best)
        order.push_back(entry.second);
    // partial_sort needs its middle within the range, so the limit is cut to the number of
    // players. No more than that many places are put in order; the rest stay unsorted and are
    // dropped.
    const size_t kept = std::min<size_t>(order.size(), size_t(limit));
    std::partial_sort(order.begin(), order.begin() + qsizetype(kept), order.end(), RanksAbove);
    std::vector<TRanked> ranked;
    for (size_t i = 0; i < kept; ++i) {
        // Equal totals take the rank of the entry before, and the next lower total gets its
        // position: totals 300, 300, 200 rank 1, 1, 3. RanksAbove still decides the order within a
        // tie, and so who falls past the limit.
        const int rank = i > 0 && order[i]->Total == order[i - 1]->Total ? ranked.back().Rank : int(i + 1);
        ranked.push_back({rank, order[i]});
    }
    return ranked;
}

// Inserts its arguments as finished HTML, so callers escape first. `root` leads back to the site's
// top: empty for the index, "../" for a player's page. All values go in with a single arg call,
// which does not look inside inserted text, so a "%1" in a nickname stays as it is.
QString page(const QString &title, const QString &root, const QString &heading, const QString &subtitle, const QString &body)
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<title>%1</title>\n<link rel=\"stylesheet\" href=\"%2style.css\">\n</head>\n<body>\n"
                          "<header><h1>%3</h1><p>%4</p></header>\n<main>\n%5</main>\n"
                          "<footer>Zelvix Tazmo league &middot; scores verified from signed game records</footer>\n"
                          "</body>\n</html>\n")
        .arg(title, root, heading, subtitle, body);
}

QString rankingTable(const std::vector<TRanked> &ranked, const QString &id, const QString &root)
{
    if (ranked.empty())
        return QStringLiteral("<p class=\"note\">No games yet.</p>\n");
    QString html = QStringLiteral("<div class=\"wrap\"><table id=\"%1\">\n<thead><tr><th class=\"num rank\">Rank</th>"
                                  "<th>Player</th><th class=\"num\">Total</th><th class=\"date\">Date</th>"
                                  "<th class=\"num\">Levels</th></tr></thead>\n<tbody>\n")
                       .arg(id);
    for (const TRanked &r : ranked) {
        const TLeagueGame &g = *r.Game;
        // Nine values in one arg call, for the same reason as in page(): a nickname may hold a
        // percent sign and a digit. `root` is used twice, before the player's link and before the
        // game's. Every row of rank 1 is marked first, so tied leaders are all bold.
        html += QStringLiteral("<tr%1><td class=\"num rank\">%2</td><td class=\"nick\"><a href=\"%3%4\">%5</a></td>"
                               "<td class=\"num total\">%6</td><td class=\"date\"><a href=\"%3%9\">%7</a></td>"
                               "<td class=\"num\">%8</td></tr>\n")
                    .arg(r.Rank == 1 ? QStringLiteral(" class=\"first\"") : QString(), QString::number(r.Rank), root,
                         playerPage(g.PlayerId), esc(g.Nickname), QString::number(g.Total), dateCell(g),
                         QString::number(g.Levels), GamePagePath(g.Uuid));
    }
    return html + QStringLiteral("</tbody></table></div>\n");
}

// `allTime` comes ready-made from BuildSite because the JSON and the player pages use the same
// ranking. `players` counts everyone with a game, not just those in the tables.
QString indexPage(const std::vector<TLeagueGame> &games, const std::vector<TLeagueMail> &apart, const QDateTime &now,
                  int players, const std::vector<TRanked> &allTime, const TSiteOptions &options)
{
    const qint64 weekStart = now.toSecsSinceEpoch() - WeekSecs;
    // The week counts a game by when it was played, but never later than when it came in.
    const auto week = ranking(games, [&](const TLeagueGame &g) { return std::min(g.FinishedUtc, g.Received) >= weekStart; }, TopWeek);

    QString body;
    body += QStringLiteral("<section id=\"summary\"><h2>The league</h2><p><strong>%1</strong> %2, "
                           "<strong>%3</strong> %4.</p></section>\n")
                .arg(players)
                .arg(noun(players, "player", "players"))
                .arg(games.size())
                .arg(noun(qint64(games.size()), "verified game", "verified games"));
    body += QStringLiteral("<section><h2>All-time top %1</h2><p class=\"note\">Each player's best game.</p>\n").arg(TopAllTime);
    body += rankingTable(allTime, QStringLiteral("all-time"), QString()) + QStringLiteral("</section>\n");
    body += QStringLiteral("<section><h2>This week's top %1</h2><p class=\"note\">The best game of each player "
                           "in the last seven days.</p>\n")
                .arg(TopWeek);
    body += rankingTable(week, QStringLiteral("this-week"), QString()) + QStringLiteral("</section>\n");

    QString unverified;
    int shown = 0;
    for (const TLeagueMail &m : apart) {
        // The cap counts rows shown, not mails looked at, so mails with another outcome do not use
        // it up. Rows keep the order of `apart`, and with none shown the whole section is left
        // out.
        if (!options.ShowUnverified || m.Outcome != TOutcome::Unverified || shown >= ApartOnIndex)
            continue;
        ++shown;
        unverified += QStringLiteral("<tr><td class=\"nick\">%1</td><td class=\"date\">%2</td></tr>\n")
                          .arg(esc(m.FirstLine), utcText(m.Received));
    }
    if (shown > 0)
        body += QStringLiteral("<section id=\"unverified\"><h2>Unverified scores</h2><p class=\"note\">Sent by older "
                               "versions of the game, with no signed record to check them by; never ranked.</p>\n"
                               "<div class=\"wrap\"><table><thead><tr><th>Score</th><th class=\"date\">Received</th></tr>"
                               "</thead>\n<tbody>\n%1</tbody></table></div></section>\n")
                    .arg(unverified);
    return page(QStringLiteral("Tazmo league"), QString(), QStringLiteral("Tazmo league"),
                QStringLiteral("Updated %1").arg(utcText(now.toSecsSinceEpoch())), body);
}

// Needs at least one game, ordered by finish: front() and back() supply the date labels for the
// two ends of the axis. BuildSite guarantees both.
QString chart(const std::vector<const TLeagueGame *> &played)
{
    // The margins leave a plot 550 wide and 194 high; the wide left one holds the total labels and
    // the bottom one the dates. W and H must match the viewBox written below.
    constexpr double W = 640, H = 240, Left = 78, Right = 12, Top = 12, Bottom = 34;
    qint64 t0 = played.front()->FinishedUtc, t1 = t0;
    int32_t lo = played.front()->Total, hi = lo;
    for (const TLeagueGame *g : played) {
        t0 = std::min(t0, g->FinishedUtc);
        t1 = std::max(t1, g->FinishedUtc);
        lo = std::min(lo, g->Total);
        hi = std::max(hi, g->Total);
    }
    // Subtracted as doubles, since the difference of two int32 totals may not fit an int32.
    const double span = double(hi) - double(lo);
    // Five percent of air above and below keeps points off the frame. Totals 100 to 300 give a
    // scale from 90 to 310, which puts 300 at y 20.8 and 100 at y 197.2. When all totals are equal
    // a scale of one either side avoids dividing by zero and puts the line at mid-height, 109.
    const double yLo = span == 0 ? lo - 1.0 : lo - span * 0.05, yHi = span == 0 ? hi + 1.0 : hi + span * 0.05;
    // With a single moment there is no time span to divide by, so the point sits in the middle, at
    // 353.
    auto x = [&](qint64 t) { return t1 == t0 ? Left + (W - Left - Right) / 2 : Left + double(t - t0) / double(t1 - t0) * (W - Left - Right); };
    auto y = [&](int32_t v) { return Top + (yHi - double(v)) / (yHi - yLo) * (H - Top - Bottom); };
    auto n = [](double v) { return QString::number(v, 'f', 1); };

    QString svg = QStringLiteral("<svg class=\"chart\" viewBox=\"0 0 640 240\" role=\"img\" aria-label=\"Totals over time\">\n"
                                 "<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#f8f9fb\" stroke=\"#e4e7ec\"/>\n")
                      .arg(n(Left), n(Top), n(W - Left - Right), n(H - Top - Bottom));
    // A dashed zero line appears when totals lie on both sides of it; otherwise zero would fall on
    // the edge or outside the plot.
    if (lo < 0 && hi > 0)
        svg += QStringLiteral("<line x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\" stroke=\"#c3c8d2\" stroke-dasharray=\"4 3\"/>\n")
                   .arg(n(Left), n(W - Right), n(y(0)));
    QString points;
    for (const TLeagueGame *g : played)
        points += n(x(g->FinishedUtc)) + u',' + n(y(g->Total)) + u' ';
    svg += QStringLiteral("<polyline fill=\"none\" stroke=\"#4f46e5\" stroke-width=\"1.5\" points=\"%1\"/>\n").arg(points.trimmed());
    // Past 400 games the dots are left out, which limits the page's size; the line still passes
    // through every game.
    if (played.size() <= 400)
        for (const TLeagueGame *g : played)
            svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"2.5\" fill=\"#4f46e5\"/>\n").arg(n(x(g->FinishedUtc)), n(y(g->Total)));
    svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>\n").arg(n(Left - 6), n(y(hi) + 4)).arg(hi);
    // With one single total both labels would land on the same spot, so the lower one is skipped.
    // The date at the right end is handled the same way.
    if (hi != lo)
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>\n").arg(n(Left - 6), n(y(lo) + 4)).arg(lo);
    // The first ten characters of dateText are the day, yyyy-MM-dd.
    svg += QStringLiteral("<text x=\"%1\" y=\"%2\">%3</text>\n").arg(n(Left), n(H - 10), esc(dateText(*played.front())).left(10));
    if (t1 != t0)
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>\n")
                   .arg(n(W - Right), n(H - 10), esc(dateText(*played.back())).left(10));
    return svg + QStringLiteral("</svg>\n");
}

QString stageTable(const std::vector<const TLeagueGame *> &played)
{
    // Best time per stage over all the player's games, where -1 means no time yet. Index i stands
    // for stage i + 1.
    std::array<int32_t, TGameRules::MaxStages> best;
    best.fill(-1);
    // Reads just the stages of the levels a game counts, and never beyond MaxStages however large
    // Levels is. A negative time is taken as no time and skipped.
    for (const TLeagueGame *g : played)
        for (int i = 0; i < g->Levels * TGameRules::StagesPerLevel && i < TGameRules::MaxStages; ++i) {
            const int32_t t = g->Times[size_t(i)];
            if (t >= 0 && (best[size_t(i)] < 0 || t < best[size_t(i)]))
                best[size_t(i)] = t;
        }
    QString rows;
    for (int i = 0; i < TGameRules::MaxStages; ++i) {
        if (best[size_t(i)] < 0)
            continue;
        const int stage = i + 1;
        const int32_t target = TGameRules::TargetMs(stage);
        // Meeting the target exactly counts as beaten.
        const bool beat = best[size_t(i)] <= target;
        // The full bar is twice the target, which puts the target at the middle: a best of 15000
        // ms against 20000 fills 37.5 percent, and 40000 or slower fills it all. The max keeps a
        // target of zero from dividing by zero.
        const double ratio = std::min(1.0, double(best[size_t(i)]) / double(std::max(1, target) * 2));
        rows += QStringLiteral("<tr><td><span class=\"swatch\" style=\"background:%1\"></span>%2 / %3</td>"
                               "<td class=\"num\">%4</td><td class=\"num %5\">%6</td>"
                               "<td class=\"narrow-hide\" style=\"width:30%\"><span class=\"bar %5\" style=\"width:%7%\"></span></td></tr>\n")
                    .arg(ColourText(TGameRules::Stage(stage).Rgb))
                    .arg(i / TGameRules::StagesPerLevel + 1)
                    .arg(TGameRules::StageOfLevel(stage))
                    .arg(TGameRules::TargetText(stage))
                    .arg(beat ? QStringLiteral("beat") : QStringLiteral("missed"))
                    .arg(StageTimeText(best[size_t(i)]))
                    .arg(QString::number(ratio * 100, 'f', 1));
    }
    return QStringLiteral("<div class=\"wrap\"><table id=\"stages\"><thead><tr><th>Level / stage</th>"
                          "<th class=\"num\">Target</th><th class=\"num\">Best</th><th class=\"narrow-hide\">"
                          "Against the target (the bar's middle)</th></tr></thead>\n<tbody>\n%1</tbody></table></div>\n")
        .arg(rows);
}

// `played` must hold at least one game, oldest first, as the chart needs it. A `rank` of 0 means
// outside the all-time table, and the page then says nothing of a rank.
QString playerPageHtml(const std::vector<const TLeagueGame *> &played, int rank, const QDateTime &now)
{
    const TLeagueGame *best = played.front();
    for (const TLeagueGame *g : played)
        if (RanksAbove(g, best))
            best = g;
    // A player's games may carry different nicknames; the page goes by the one on the best game,
    // as the ranking tables do.
    const QString nick = esc(best->Nickname);
    QString body;
    body += QStringLiteral("<section id=\"summary\"><h2>%1</h2><p>Best total <strong>%2</strong> (%3, %4 %5)%6. "
                           "%7 %8.</p><p><a href=\"../index.html\">Back to the league</a></p></section>\n")
                .arg(nick, QString::number(best->Total), dateText(*best), QString::number(best->Levels),
                     noun(best->Levels, "level", "levels"),
                     rank > 0 ? QStringLiteral(", rank %1 of all time").arg(rank) : QString(),
                     QString::number(played.size()), noun(qint64(played.size()), "verified game", "verified games"));
    body += QStringLiteral("<section><h2>Totals over time</h2>\n") + chart(played) + QStringLiteral("</section>\n");
    body += QStringLiteral("<section><h2>Best per stage against the targets</h2>\n") + stageTable(played)
        + QStringLiteral("</section>\n");
    QString rows;
    // Walks backwards so the newest game stands on top. The links climb one folder because this
    // page lies in players/.
    for (auto it = played.rbegin(); it != played.rend(); ++it)
        rows += QStringLiteral("<tr><td class=\"date\"><a href=\"../%1\">%2</a></td><td class=\"num\">%3</td>"
                               "<td class=\"num\">%4</td></tr>\n")
                    .arg(GamePagePath((*it)->Uuid), dateCell(**it), QString::number((*it)->Total),
                         QString::number((*it)->Levels));
    body += QStringLiteral("<section><h2>Games</h2><div class=\"wrap\"><table id=\"games\"><thead><tr><th class=\"date\">Date"
                           "</th><th class=\"num\">Total</th><th class=\"num\">Levels</th></tr></thead>\n<tbody>\n%1"
                           "</tbody></table></div></section>\n")
                .arg(rows);
    return page(QStringLiteral("%1 - Tazmo league").arg(nick), QStringLiteral("../"), nick,
                QStringLiteral("Updated %1").arg(utcText(now.toSecsSinceEpoch())), body);
}

// Nicknames go in raw: QJsonDocument does its own quoting, and HTML escapes would show up as text
// to a reader of the JSON.
QByteArray leagueJson(const std::vector<TRanked> &allTime, int players, size_t games, const QDateTime &now)
{
    QJsonArray top;
    for (const TRanked &r : allTime)
        top.append(QJsonObject{{"rank", r.Rank},
                               {"nickname", r.Game->Nickname},
                               {"total", r.Game->Total},
                               {"finished", finishedStamp(*r.Game)},
                               {"levels", r.Game->Levels}});
    const QJsonObject root{{"generated", now.toUTC().toString(Qt::ISODate)},
                           {"players", players},
                           {"games", qint64(games)},
                           {"top", top}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// A failure of the system call just made, on `file`: what was tried and the system's reason.
TFileResult failure(const QString &what, const QString &file)
{
    // errno keeps the last failure only, so this has to run before another failing call overwrites
    // it. The reason is stored twice, inside the message and alone.
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    return TFileProblem{file, what + QStringLiteral(": ") + reason, reason};
}

// For cases found by a check rather than reported through errno; the separate reason stays empty.
TFileResult refusal(const QString &message, const QString &file)
{
    return TFileProblem{file, message, {}};
}
}

// The higher total first, then the earlier game, then the name.
bool RanksAbove(const TLeagueGame *a, const TLeagueGame *b)
{
    // Must stay a strict order, false for two equal games, because the sort in ranking relies on
    // it. With equal totals of 500, a finish at second 10 goes above one at second 20.
    if (a->Total != b->Total)
        return a->Total > b->Total;
    if (a->FinishedUtc != b->FinishedUtc)
        return a->FinishedUtc < b->FinishedUtc;
    return a->Nickname < b->Nickname;
}

// Makes esc, which is private to this source file, usable from elsewhere.
QString HtmlText(const QString &text)
{
    return esc(text);
}

// Minutes, seconds and milliseconds padded to fixed widths: 83456 becomes 01:23:456. Minutes are
// not wrapped into hours, so 6000000 gives 100:00:000. Meant for times of zero or more; stageTable
// filters out negative ones before calling.
QString StageTimeText(qint64 ms)
{
    return QStringLiteral("%1:%2:%3")
        .arg(ms / 60000, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString ColourText(uint32_t value)
{
    // The mask drops the top byte, which would otherwise make eight digits, and the padding keeps
    // leading zeros: 0xFF0000FF gives #0000ff.
    return QStringLiteral("#%1").arg(value & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

std::vector<TSiteFile> BuildSite(const std::vector<TLeagueGame> &games, const std::vector<TLeagueMail> &apart,
                                 const QDateTime &now, const TSiteOptions &options)
{
    // Holds pointers into `games`, so that vector must not change while the site is being built. A
    // player gets an entry with the first game, so no list here is empty.
    std::map<qint64, std::vector<const TLeagueGame *>> byPlayer;
    for (const TLeagueGame &g : games)
        byPlayer[g.PlayerId].push_back(&g);
    // Oldest first, as chart and playerPageHtml expect; stable, so games finished in the same
    // second keep their incoming order.
    for (auto &[id, played] : byPlayer)
        std::stable_sort(played.begin(), played.end(),
                         [](const TLeagueGame *a, const TLeagueGame *b) { return a->FinishedUtc < b->FinishedUtc; });
    const int players = int(byPlayer.size());
    const auto allTime = ranking(games, [](const TLeagueGame &) { return true; }, TopAllTime);
    // Holds the players of the all-time table alone; anyone else is looked up below without
    // success and gets rank 0.
    std::map<qint64, int> rankOf;
    for (const TRanked &r : allTime)
        rankOf[r.Game->PlayerId] = r.Rank;

    std::vector<TSiteFile> files;
    files.push_back({QStringLiteral("style.css"), QByteArray(Style)});
    files.push_back({QStringLiteral("index.html"), indexPage(games, apart, now, players, allTime, options).toUtf8()});
    files.push_back({QStringLiteral("league.json"), leagueJson(allTime, players, games.size(), now)});
    for (const auto &[id, played] : byPlayer) {
        const auto rank = rankOf.find(id);
        files.push_back({playerPage(id), playerPageHtml(played, rank == rankOf.end() ? 0 : rank->second, now).toUtf8()});
    }
    // The mark travels as an ordinary file of the site, so it is written, moved into place and
    // kept like the others.
    files.push_back({SiteMark, QByteArrayLiteral("Published by tazmo-league; publishing replaces this whole folder.\n")});
    return files;
}

namespace {
// Has to stay below SiteMark: both are built at start-up in the order they stand in the source
// file. The leading dot it inherits keeps work folders hidden.
const QString WorkPrefix = SiteMark + QStringLiteral(".new-");

// Puts `from` in the place of `to`, both in one file system: a file by one rename, a folder by
// swapping the two (the old one then lies at `from`, to be removed with the work folder).
bool putInPlace(const QByteArray &from, const QByteArray &to, bool folder)
{
    // A plain rename replaces a file in one step but cannot replace a folder that has content,
    // hence the exchange. For a file the first test short-circuits and the rename inside decides;
    // for a folder a successful exchange is already the answer.
    if (!folder || ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0)
        return folder || ::rename(from.constData(), to.constData()) == 0;
    // Nothing to swap with, as on a first publish, so the new folder simply moves in.
    if (errno == ENOENT)
        return ::rename(from.constData(), to.constData()) == 0;
    // These two codes are how a file system or kernel without the exchange answers; any other
    // error is a real failure and stops here.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot swap: the old folder steps aside for a moment.
    const QByteArray aside = from + ".old";
    if (::rename(to.constData(), aside.constData()) != 0)
        return false;
    // The site's folder is absent between the two renames. If the second one fails, the old folder
    // is moved back before the failure is reported.
    if (::rename(from.constData(), to.constData()) != 0) {
        ::rename(aside.constData(), to.constData());
        return false;
    }
    // The name `from` is free by now, so the old folder ends where a swap would have left it and
    // goes away with the work folder.
    return ::rename(aside.constData(), from.constData()) == 0;
}
}

namespace {
// OUTDIR as the site's folder: made when missing, refused when it is not a folder or holds
// files this program did not publish. `target` is its absolute path, a link followed.
TFileResult prepareTarget(const QString &outDir, QString &target)
{
    // Made absolute and cleaned first, so a relative path or a trailing slash gives the same
    // target.
    QFileInfo out(QDir::cleanPath(QDir(outDir).absolutePath()));
    // A link to the site's folder stays a link: its target's content is what is replaced.
    if (out.isSymLink())
        out = QFileInfo(out.symLinkTarget());
    target = out.absoluteFilePath();
    if (out.exists()) {
        if (!out.isDir())
            return refusal(QStringLiteral("%1 exists and is not a folder").arg(target), target);
        // Hidden and system entries count as content too, so a folder holding nothing but dot
        // files is not mistaken for an empty one.
        if (!QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
            && !QFileInfo::exists(target + u'/' + SiteMark))
            return refusal(QStringLiteral("%1 holds files this program did not publish; it is left alone: publish into a new or empty folder")
                               .arg(target),
                           target);
        return {};
    }
    // Just the last folder of the path is ever made; a missing parent is refused, so a mistyped
    // path does not grow a new tree.
    if (!QFileInfo(out.absolutePath()).isDir())
        return refusal(QStringLiteral("the folder %1 does not exist").arg(out.absolutePath()), out.absolutePath());
    if (::mkdir(QFile::encodeName(target).constData(), 0755) != 0)
        return failure(QStringLiteral("cannot make the folder %1").arg(target), target);
    return {};
}

// The site's folder held open and locked for one publish at a time; closed when it goes.
class TSiteLock {
public:
    TFileResult Take(const QString &target)
    {
        // The folder itself carries the lock, so no lock file is left among the site's files. The
        // same descriptor later tells syncfs which file system to flush.
        fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return failure(QStringLiteral("cannot open the folder %1").arg(target), target);
        // Waits until another publish is done rather than failing. The lock is released when the
        // descriptor closes.
        if (::flock(fd, LOCK_EX) != 0)
            return failure(QStringLiteral("cannot lock the folder %1").arg(target), target);
        return {};
    }
    int Fd() const { return fd; }
    ~TSiteLock()
    {
        if (fd >= 0)
            ::close(fd);
    }

private:
    int fd = -1;
};

// The work folder inside the site's folder, where the new site is written before it takes
// the old one's place; removed with whatever is left in it when it goes.
class TWorkFolder {
public:
    TFileResult Make(const QString &target)
    {
        // mkdtemp writes the chosen name over the X characters in place, so the pattern must be a
        // writable buffer and holds the real path afterwards. Lying inside the target also keeps
        // the later renames within one file system.
        QByteArray pattern = QFile::encodeName(target + u'/' + WorkPrefix + QStringLiteral("XXXXXX"));
        if (!::mkdtemp(pattern.data()))
            return failure(QStringLiteral("cannot make a new folder in %1").arg(target), target);
        // Set only once the folder exists; the destructor takes an empty path to mean there is
        // nothing to remove.
        path = QFile::decodeName(pattern);
        ::chmod(pattern.constData(), 0755);  // mkdtemp's 0700 would hide the site from the web server
        ::chmod(QFile::encodeName(target).constData(), 0755);
        return {};
    }

    // Writes one file of the site, making its folders; notes its top entry.
    TFileResult Write(const TSiteFile &file)
    {
        const QString where = path + u'/' + file.Name;
        const qsizetype slash = file.Name.lastIndexOf(u'/');
        // "players/7.html" needs the folder players, made once and then remembered; "index.html"
        // has no slash and needs none.
        if (slash > 0 && !made.contains(file.Name.left(slash))) {
            if (!QDir(path).mkpath(file.Name.left(slash)))
                return refusal(QStringLiteral("cannot make the folder %1").arg(path + u'/' + file.Name.left(slash)), where);
            made.insert(file.Name.left(slash));
        }
        QFile f(where);
        // QFile buffers its writes, so a full disk may show up no earlier than flush; without that
        // check a cut-off page could be published as complete.
        if (!f.open(QIODevice::WriteOnly) || f.write(file.Bytes) != file.Bytes.size() || !f.flush())
            return TFileProblem{where, QStringLiteral("cannot write %1: %2").arg(where, f.errorString()), f.errorString()};
        f.close();
        // Set explicitly to 0644, so the umask of whoever runs the program cannot make pages
        // unreadable to the web server.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // Entries are moved by their top name: all files below players/ share the entry "players"
        // and go live together in one swap.
        const QString first = file.Name.section(u'/', 0, 0);
        if (!top.contains(first))
            top += first;
        return {};
    }

    // Folders first, the mark next, index.html last: a page never links to one not there yet.
    TFileResult PutInPlace(const QString &target)
    {
        // The sort must finish before the first move, because order() looks into the work folder,
        // and a swap leaves the old entry there under the same name.
        std::stable_sort(top.begin(), top.end(), [&](const QString &a, const QString &b) { return order(a) < order(b); });
        for (const QString &name : top)
            if (!putInPlace(QFile::encodeName(path + u'/' + name), QFile::encodeName(target + u'/' + name), isFolder(name)))
                return failure(QStringLiteral("cannot put the new %1 in place in %2").arg(name, target), target + u'/' + name);
        return {};
    }

    // The site's own entries in the site's folder.
    const QStringList &Top() const { return top; }

    ~TWorkFolder()
    {
        // An empty path would make QDir stand for the current directory, and removing that would
        // be a disaster.
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }

private:
    // Looks at the new entry in the work folder, not at what now stands in the target under that
    // name.
    bool isFolder(const QString &name) const { return QFileInfo(path + u'/' + name).isDir(); }
    int order(const QString &name) const
    {
        return name == QLatin1String("index.html") ? 3 : name == SiteMark ? 2 : isFolder(name) ? 0 : 1;
    }

    QString path;
    QStringList top;
    QSet<QString> made;
};

// What an earlier publish left that this site no longer has (a page of an earlier kind, an
// interrupted run's work folder) goes: the folder holds this program's files alone.
void removeLeftovers(const QString &target, const QStringList &kept)
{
    // The current run's own work folder is listed here too, since it is not among the kept names,
    // and goes now with the old entries swapped into it. This needs the lock: without it, another
    // run's work folder could be deleted in mid-use.
    const QStringList present = QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &name : present) {
        if (kept.contains(name))
            continue;
        const QString path = target + u'/' + name;
        const QFileInfo entry(path);
        // isDir follows links, so a link to a folder is singled out and removed as a link; what it
        // points to stays untouched.
        if (entry.isDir() && !entry.isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}
}

// Everything happens inside OUTDIR, which the maker owns, never beside it: its parent
// (/var/www) need not be writable. One publish at a time changes it.
TFileResult WriteSite(const std::vector<TSiteFile> &files, const QString &outDir, const TMoreFiles &more)
{
    QString target;
    // Declared before `work` on purpose: locals are destroyed in reverse, so the work folder is
    // removed while the lock is still held.
    TSiteLock lock;
    TWorkFolder work;
    TFileResult done = prepareTarget(outDir, target);
    if (done.Ok())
        done = lock.Take(target);
    if (done.Ok())
        done = work.Make(target);
    // Files from `more` take the same route as those in `files`, so they are moved into place with
    // the rest and their top entries survive removeLeftovers. The sink refers to `work` and must
    // not be kept beyond this call.
    const TSiteSink write = [&](const TSiteFile &file) { return work.Write(file); };
    for (auto file = files.cbegin(); done.Ok() && file != files.cend(); ++file)
        done = write(*file);
    if (done.Ok() && more)
        done = more(write);
    // A failure up to here has touched no published page: new files lie in the work folder alone,
    // which the destructor removes.
    if (!done.Ok())
        return done;
    // Everything on the disk before it takes its place, with one call for all files.
    ::syncfs(lock.Fd());
    done = work.PutInPlace(target);
    // Old entries go just after every new one is in place; until then the old index may still link
    // to them.
    if (done.Ok())
        removeLeftovers(target, work.Top());
    return done;
}
