// What the league publishes for the game: the histogram's fixed buckets and the places read
// from them, this week as an ISO week in UTC, the ranks when counted, each game's status; and
// the whole way through the real program against SQLite and PostgreSQL, every file checked
// against its schema by an outside reader.
#include "LeagueDb.h"
#include "LeagueFixture.h"
#include "LeagueMails.h"
#include "LeagueProgram.h"
#include "LeagueStandings.h"
#include "QtPrinters.h"
#include "Standings.h"
#include "TempDir.h"
#include "TestDatabase.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <climits>
#include <gtest/gtest.h>

using namespace LeagueStandings;

namespace {
using TKind = TTestDatabase::TKind;

// Leaving received at 0 means the mail came a minute after the game finished, so 0 cannot be used
// as a real time of receipt. The nickname follows from the player's number: player 2 is "p2".
TLeagueGame played(qint64 player, int32_t total, qint64 finished, int levels = 1, qint64 received = 0)
{
    TLeagueGame g;
    g.Uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    g.PlayerId = player;
    g.Nickname = QStringLiteral("p%1").arg(player);
    g.Total = total;
    g.Levels = levels;
    g.FinishedUtc = finished;
    g.Received = received ? received : finished + 60;
    return g;
}

// The standings as the game reads them, from what publishing writes.
TStandings published(const std::vector<TLeagueGame> &games, qint64 now, const std::vector<TUuidStanding> &others = {})
{
    const auto files = StandingsFiles(games, others, QDateTime::fromSecsSinceEpoch(now, QTimeZone::utc()));
    const auto read = ReadStandings(SiteFileBytes(files, "standings.json"));
    // GoogleTest's ASSERT macros return without a value and so cannot be used in a function that
    // returns one. A failed read is recorded, and the caller goes on with empty standings.
    EXPECT_TRUE(read.Ok()) << read.Message().toStdString();
    return read.Ok() ? read.Value() : TStandings{};
}

// A Wednesday, an hour past midnight in UTC. Its ISO week began on Monday 14 December, so the
// tests can place games on either side of that start.
const qint64 Now = QDateTime(QDate(2026, 12, 16), QTime(1, 0), QTimeZone::utc()).toSecsSinceEpoch();

// A bucket runs from just above its lower edge up to and including its upper edge. The edges are
// 64-bit because the first one has to lie below INT32_MIN for that total to have a bucket at all.
TEST(StandingsBuckets, EveryTotalLiesWithinHalfAPercentOfItsBucketsEdges)
{
    const auto &edges = Edges();
    ASSERT_LT(edges.front(), int64_t(INT32_MIN));
    ASSERT_EQ(edges.back(), int64_t(INT32_MAX));
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const int64_t lo = edges[i], hi = edges[i + 1], width = hi - lo;
        ASSERT_GT(width, 0) << lo;
        // The edge nearer to zero gives the stricter limit: a bucket from 50000 upwards may be at
        // most 250 wide.
        const int64_t nearer = std::min(std::abs(lo), std::abs(hi));
        // Below 200, half a percent is less than one whole total, so those buckets hold exactly
        // one total each. At 200 the limit is 0.005 * 200 = 1, and wider buckets become possible
        // only further out. The lowest bucket is exempt from the percentage.
        if (nearer < 200) {
            ASSERT_EQ(width, 1) << lo;
        } else if (i > 0) {
            ASSERT_LE(double(width), 0.005 * double(nearer)) << lo;
        }
        // An edge closes its own bucket; the next total opens the next.
        ASSERT_EQ(BucketOf(hi), i) << hi;
        ASSERT_EQ(BucketOf(lo + 1), i) << lo;
    }
    // The smallest total must have a bucket of its own kind of lower edge, one below it. The
    // subtraction is done in 64 bits because it would overflow an int32_t.
    EXPECT_EQ(edges[BucketOf(INT32_MIN)], int64_t(INT32_MIN) - 1);
    EXPECT_LT(edges.size(), 10000u);  // the game holds them all and a standings file stays small
}

// Players' best totals, and the totals whose place is asked.
struct TField {
    const char *name;
    std::vector<int32_t> bests;
};

class PlaceAtEdges : public ::testing::TestWithParam<TField> {};

// Publishes one game per player, then compares PlaceOf, which sees only the histogram, with ranks
// and percentiles counted straight from the games. On an edge the two must agree; inside a bucket
// the answer must lie between those of its two edges.
TEST_P(PlaceAtEdges, ExactOnAnEdgeAndBetweenItsEdgesInside)
{
    std::vector<TLeagueGame> games;
    for (size_t i = 0; i < GetParam().bests.size(); ++i)
        games.push_back(played(qint64(i + 1), GetParam().bests[i], Now - 3600));
    const TStandings s = published(games, Now);
    const TBoard *board = s.Board("all-time", 1);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(board->Players, int64_t(games.size()));
    // Only totals strictly above count, so equal totals share a rank. In the Ties field four
    // players are above 5000, so each of the three players with 5000 is 5th.
    auto exactRank = [&](int64_t total) {
        return 1 + std::count_if(games.begin(), games.end(), [&](const TLeagueGame &g) { return g.Total > total; });
    };
    // The share of players at or below the total, the asked total included. In the Ties field that
    // is 4 of 8 for 5000, so 50.
    auto exactPercentile = [&](int64_t total) {
        return 100.0 * double(std::count_if(games.begin(), games.end(), [&](const TLeagueGame &g) { return g.Total <= total; }))
            / double(games.size());
    };
    const auto &edges = Edges();
    for (const TLeagueGame &g : games) {
        // The loop below visits edges k - 1 to k + 2. It starts no lower than 1, since edge 0 lies
        // below the totals a game can have, and the test for k > 1 also keeps the unsigned k - 1
        // from wrapping at 0. The upper limit keeps it inside the array.
        const size_t k = BucketOf(g.Total);
        // The edges of the player's bucket and of those beside it: exact there.
        for (size_t e = k > 1 ? k - 1 : 1; e <= std::min(k + 2, edges.size() - 1); ++e) {
            const int64_t total = edges[e];
            const TPlace place = PlaceOf(*board, total);
            EXPECT_EQ(place.Rank, exactRank(total)) << total;
            // The percentile is a floating-point quotient, so it gets a tiny tolerance where the
            // rank must match exactly.
            EXPECT_NEAR(place.Percentile, exactPercentile(total), 1e-9) << total;
        }
        // Inside a bucket, the place of a total within it: within 0.5 % of the asked one.
        for (int64_t total : {edges[k] + 1, (edges[k] + edges[k + 1]) / 2, int64_t(g.Total)}) {
            // In a bucket one total wide the midpoint can round onto the lower edge, which belongs
            // to the bucket before: 199 and 200 give 199.
            if (total <= edges[k] || total > edges[k + 1])
                continue;
            const TPlace place = PlaceOf(*board, total);
            // A higher total has a lower rank number, so the lower edge gives the largest rank
            // allowed and the upper edge the smallest. For the percentile the two edges change
            // roles.
            EXPECT_LE(place.Rank, exactRank(edges[k])) << total;
            EXPECT_GE(place.Rank, exactRank(edges[k + 1])) << total;
            EXPECT_GE(place.Percentile, exactPercentile(edges[k]) - 1e-9) << total;
            EXPECT_LE(place.Percentile, exactPercentile(edges[k + 1]) + 1e-9) << total;
        }
    }
}

// The fields put players where the widths start to grow, close together far from zero, at both
// ends of int32_t, and on equal totals.
INSTANTIATE_TEST_SUITE_P(
    Fields, PlaceAtEdges,
    ::testing::Values(TField{"AroundTheExactRange", {-201, -200, -1, 0, 1, 199, 200, 201, 202, 203}},
                      TField{"ManyInOneBucket", {104400, 104401, 104402, 104403, 104404, 104405, 104406, 104407, 100000, 110000}},
                      TField{"TheEnds", {INT32_MIN, INT32_MIN + 1, -50000, 50000, INT32_MAX - 1, INT32_MAX}},
                      TField{"Ties", {5000, 5000, 5000, 4999, 5001, 5024, 5025, 5026}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StandingsBoards, ThisWeekIsTheIsoWeekInUtcAndEachLevelHasItsOwn)
{
    const qint64 monday = QDateTime(QDate(2026, 12, 14), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    // A game is on the week's board only if it both finished and came in during this week. Players
    // 3 and 4 each meet one of the two conditions, which leaves player 2 alone on the one-level
    // board.
    const std::vector<TLeagueGame> games = {
        played(1, 900, monday - 1),                  // Sunday night: last week
        played(2, 800, monday),                      // Monday 00:00: this week
        played(3, 700, Now - 60, 1, monday - 3600),  // claims this week, came in last week
        played(4, 600, monday - 60, 1, Now),         // played last week, came in this week
        played(5, 5000, Now - 60, 2),                // two levels: the other board
        played(2, 750, Now - 30),                    // not player 2's best
    };
    const TStandings s = published(games, Now);
    EXPECT_EQ(s.Week, "2026-W51");
    EXPECT_EQ(s.Generated, "2026-12-16T01:00:00Z");
    // Two periods for each of the two level counts played.
    ASSERT_EQ(s.Boards.size(), 4u);
    const TBoard *week = s.Board("week", 1), *all = s.Board("all-time", 1), *two = s.Board("week", 2);
    ASSERT_TRUE(week && all && two);
    EXPECT_EQ(all->Players, 4);
    // An ASSERT, because the next lines read the first entry.
    ASSERT_EQ(week->Players, 1);
    EXPECT_EQ(week->Top.at(0).Nickname, "p2");
    EXPECT_EQ(week->Top.at(0).Total, 800);
    EXPECT_EQ(two->Players, 1);
    // Five one-level games but four entries: a player is listed once, with the best total.
    EXPECT_EQ(all->Top.size(), 4u);
    EXPECT_EQ(all->Top.at(0).Total, 900);
    // The year's last week runs into the next year.
    const qint64 newYear = QDateTime(QDate(2027, 1, 1), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();
    // An ISO week belongs to the year that holds its Thursday. This Friday's week has its Thursday
    // on 31 December 2026, so it is still week 53 of 2026.
    EXPECT_EQ(WeekName(newYear), "2026-W53");
    EXPECT_EQ(WeekStart(newYear), QDateTime(QDate(2026, 12, 28), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
}

TEST(StandingsBoards, TheTopTenShareRanksForEqualTotals)
{
    std::vector<TLeagueGame> games;
    // Three players tie at 9000 and the other eleven go down one by one from 7997. Each finishes a
    // second after the one before, which settles the order among the tied.
    for (int i = 0; i < 14; ++i)
        games.push_back(played(i + 1, i < 3 ? 9000 : 8000 - i, Now - 7200 + i));
    const TStandings s = published(games, Now);
    const TBoard *board = s.Board("all-time", 1);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(board->Top.size(), 10u);
    QList<int> ranks;
    for (const TTopEntry &e : board->Top)
        ranks += e.Rank;
    // The fourth player has three above and is 4th; ranks 2 and 3 are not given out.
    EXPECT_EQ(ranks, QList<int>({1, 1, 1, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(board->Top[0].Nickname, "p1");  // the earliest of the tied games first
    // The count covers everyone on the board, including the four below the listed ten.
    EXPECT_EQ(board->Players, 14);
}

TEST(StandingsStatus, RankWhenCountedThenDisputedThenRefused)
{
    std::vector<TLeagueGame> games = {played(1, 500, Now - 5000), played(2, 700, Now - 4000), played(1, 600, Now - 3000),
                                      played(3, 650, Now - 2000)};
    const QString refused = "3f000000-0000-4000-8000-000000000001", disputed = "3f000000-0000-4000-8000-000000000002";
    // The first word on a game holds: the second entry for the disputed one must not change it.
    // The last entry names a counted game in capitals; it must be recognised as the same game,
    // which stays counted.
    const std::vector<TUuidStanding> others = {
        {disputed, TOutcome::Disputed, {}},
        {disputed, TOutcome::Refused, "later word"},
        {refused, TOutcome::Refused, "the first line shows another total than the record"},
        {games[0].Uuid.toUpper(), TOutcome::Refused, "an older mail of a counted game"},
    };
    const auto files = StandingsFiles(games, others, QDateTime::fromSecsSinceEpoch(Now, QTimeZone::utc()));
    QStringList shards;
    for (const TSiteFile &f : files)
        if (f.Name.startsWith("games/"))
            shards += f.Name;
    // Each of the 256 files is published even though there are only six games, so a game's file
    // can be read whether or not anything is known about it.
    EXPECT_EQ(shards.size(), 256);
    EXPECT_TRUE(shards.contains("games/00.json") && shards.contains("games/ff.json"));

    QMap<QString, TGameStatus> byUuid;
    for (const QString &name : shards) {
        const auto read = ReadStatuses(SiteFileBytes(files, name));
        ASSERT_TRUE(read.Ok()) << name.toStdString() << ": " << read.Message().toStdString();
        for (const TGameStatus &s : *read) {
            // Besides being readable, an entry has to be in the very file that StatusFileName
            // sends a reader to.
            EXPECT_EQ(StatusFileName(s.Uuid), name);
            byUuid.insert(s.Uuid, s);
        }
    }
    // Four counted games and the two others. Had the capital spelling been taken for a different
    // game, there would be a seventh.
    ASSERT_EQ(byUuid.size(), 6);
    // Each counted game's rank when it came in: ann's 500 first of one, bob's 700 first of two,
    // ann's 600 second (her 500 is not above it), cid's 650 second of three.
    const QList<std::pair<int64_t, int64_t>> expected = {{1, 1}, {1, 2}, {2, 2}, {2, 3}};
    for (size_t i = 0; i < games.size(); ++i) {
        const TGameStatus s = byUuid.value(games[i].Uuid);
        EXPECT_EQ(s.Status, "counted") << i;
        // The rank stays as it was on arrival: the first 500 remains 1st of one although higher
        // totals came later.
        EXPECT_EQ(std::make_pair(s.Rank, s.Players), expected[qsizetype(i)]) << i;
        EXPECT_EQ(s.Levels, 1);
    }
    EXPECT_EQ(byUuid.value(disputed).Status, "disputed");
    EXPECT_EQ(byUuid.value(refused).Status, "refused");
    EXPECT_EQ(byUuid.value(refused).Reason, "the first line shows another total than the record");
}

TEST(StandingsSentence, RankOfPlayersThisWeek)
{
    TBoard board;
    board.Period = "week";
    board.Players = 1204;
    // Each bucket holds its two edges and its number of players, and the numbers add up to the
    // 1204 above. The asked 104407 is below the upper two buckets, so 35 + 1 = 36 players are
    // above it and it ranks 37th, about the top 3 %.
    board.Buckets = {{50000, 50250, 1168}, {104800, 105300, 35}, {120000, 120600, 1}};
    const TPlace place = PlaceOf(board, 104407);
    EXPECT_EQ(RankSentence(104407, place, "week"), "Your 104407 would rank 37th of 1,204 this week (top 3 %)");
    // The players above the asked total, and the words expected. 11, 12, 13 and 112 take "th"
    // despite their last digit. In the last row everyone is above, and the asked total is counted
    // along as one more, giving 1,205th of 1,205.
    const struct {
        int64_t above;
        const char *words;
    } ordinals[] = {{0, "1st of 1,204"}, {1, "2nd of 1,204"}, {2, "3rd of 1,204"}, {10, "11th of 1,204"},
                    {11, "12th of 1,204"}, {12, "13th of 1,204"}, {20, "21st of 1,204"}, {111, "112th of 1,204"},
                    {1204, "1,205th of 1,205"}};
    for (const auto &o : ordinals) {
        TBoard b = board;
        // Those above go into a bucket far over the asked 1000 and the remaining players into one
        // far below, so neither bucket's width affects the rank.
        b.Buckets = {{200000, 200999, o.above}};
        if (o.above < b.Players)
            b.Buckets.insert(b.Buckets.begin(), TBucket{0, 1, b.Players - o.above});
        // With nobody above, the high bucket would be empty; it is taken out so that the board
        // lists only buckets that hold players.
        b.Buckets.erase(std::remove_if(b.Buckets.begin(), b.Buckets.end(), [](const TBucket &k) { return k.Players == 0; }),
                        b.Buckets.end());
        EXPECT_TRUE(RankSentence(1000, PlaceOf(b, 1000), "all-time").contains(QString("would rank ") + o.words + " of all time"))
            << RankSentence(1000, PlaceOf(b, 1000), "all-time").toStdString();
    }
}

// Debian's interpreter, where python3-jsonschema lives; another python3 may come first on PATH.
QStringList schemaAnswers(const QString &schema, const QStringList &files)
{
    // The environment must name the source tree, because the checking script and the schemas are
    // read from there and not from the build.
    const QString source = qEnvironmentVariable("TAZMO_TEST_SOURCE_DIR");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{source + "/tests/league/check_json.py", source + "/docs/" + schema} + files);
    // waitForFinished is also false when the interpreter could not be started. The script has to
    // exit with 0 even when it finds a file invalid, since callers pass bad files on purpose and
    // read the verdicts. On failure the empty list stops them at their size check.
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardOutput().toStdString() << python.readAllStandardError().toStdString();
        return {};
    }
    // One line per file, in the order the files were passed; callers pick answers by index.
    return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Played and mailed games through the real program: counted, refused with the reason, disputed.
class PublishedStandings : public LeagueFixture {
protected:
    void SetUp() override
    {
        LeagueFixture::SetUp();
        // A skip or a fatal failure in the base class only leaves its own SetUp, so it has to be
        // checked here before the database is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        const TGameKey ann = Key("ann"), bob = Key("bob"), eve = Key("eve");
        // The seed also determines the plan's Random, so different seeds give different plans.
        auto game = [&](const QString &nickname, quint32 seed, const TGameKey &key, int levels = 1) {
            TGamePlan plan;
            plan.Nickname = nickname;
            plan.Seed = seed;
            plan.Random = seed * 7919;
            plan.Levels = levels;
            plan.Finished = QDateTime::currentDateTimeUtc().addSecs(-3600 * seed).toOffsetFromUtc(3600);
            return PlayedGame(plan, key);
        };
        const TGameReport annFirst = game("annp", 1, ann), annSecond = game("annp", 2, ann), bobGame = game("bob", 3, bob),
                          annTwo = game("annp", 4, ann, 2);
        TGameReport taken = game("annp", 5, eve);  // a nickname held by another key
        // The copy gets its own game id, so it has a status of its own, while the clicks stay the
        // same; that is what sets the two claims against each other. Its mail is signed with eve's
        // key below, to match the public key put in here.
        TGameReport copied = bobGame;              // bob's clicks under eve's key
        copied.PublicKey = eve.PublicKey();
        copied.Nickname = "eve";
        copied.Game = QUuid::createUuid();
        const TGameReport lying = game("bob", 6, bob);
        // This mail is properly signed by bob and its record is true. Only the readable first line
        // is off, by one, so the refusal can come from that comparison alone.
        TMailLayout lie;
        lie.FirstLine = QStringLiteral("%1 by : bob").arg(lying.Played.Total + 1);
        // The honest games are delivered before eve's, so that ann is there first to hold the
        // nickname "annp".
        for (const TGameReport *r : {&annFirst, &annSecond, &bobGame, &annTwo})
            Deliver(SignedScoreMail(*r, r->Nickname == "bob" ? bob : ann));
        Deliver(SignedScoreMail(taken, eve));
        Deliver(SignedScoreMail(copied, eve));
        Deliver(SignedScoreMail(lying, bob, lie));
        // Ingest puts the mails into the database and publish writes the site from it, so the
        // order matters. The folder names are appended directly because dir.Path() ends with a
        // separator.
        const TLeagueRun ingest = LeagueProgram::Run({"--database", db->Url(), "ingest", dir.Path() + "Maildir"});
        ASSERT_EQ(ingest.Exit, 0) << ingest.Err.toStdString();
        const TLeagueRun publish = LeagueProgram::Run({"--database", db->Url(), "publish", dir.Path() + "site"});
        ASSERT_EQ(publish.Exit, 0) << publish.Err.toStdString();
        // The reports end with this function; the tests find their games later by these short
        // names.
        for (const auto &[what, r] : std::initializer_list<std::pair<const char *, const TGameReport *>>{
                 {"annFirst", &annFirst}, {"annSecond", &annSecond}, {"bob", &bobGame}, {"annTwo", &annTwo},
                 {"taken", &taken}, {"copied", &copied}, {"lying", &lying}})
            uuids[what] = r->Game.toString(QUuid::WithoutBraces);
        totals["annFirst"] = annFirst.Played.Total;
        totals["annSecond"] = annSecond.Played.Total;
    }

    // Opens just the one file where the game belongs, as a reader of the site would. A game that
    // is not in it gives a status with empty fields; a file that cannot be read gives the same but
    // also fails the test.
    TGameStatus statusOf(const QString &what)
    {
        const QString uuid = uuids.value(what);
        const auto read = ReadStatuses(dir.Read("site/" + StatusFileName(uuid)));
        EXPECT_TRUE(read.Ok()) << read.Message().toStdString();
        for (const TGameStatus &s : read.Ok() ? read.Value() : std::vector<TGameStatus>{})
            if (s.Uuid == uuid)
                return s;
        return {};
    }

    QMap<QString, QString> uuids;
    QMap<QString, int32_t> totals;
};

TEST_P(PublishedStandings, EachMailedGameHasItsStatusAndTheBoardsTheirPlayers)
{
    const TGameStatus first = statusOf("annFirst"), bob = statusOf("bob"), two = statusOf("annTwo");
    EXPECT_EQ(first.Status, "counted");
    EXPECT_EQ(first.Levels, 1);
    EXPECT_EQ(statusOf("annSecond").Status, "counted");
    EXPECT_EQ(two.Status, "counted");
    // This is the only game on two levels, so ann's one-level games must not count towards its
    // rank or its number of players.
    EXPECT_EQ(std::make_pair(two.Rank, two.Players), std::make_pair(int64_t(1), int64_t(1)));
    EXPECT_EQ(two.Levels, 2);
    // Bob's game and eve's copy of its clicks count for nobody until the maker decides.
    EXPECT_EQ(bob.Status, "disputed");
    EXPECT_EQ(statusOf("copied").Status, "disputed");
    EXPECT_EQ(statusOf("taken").Status, "refused");
    EXPECT_EQ(statusOf("taken").Reason, "nickname held by another player");
    EXPECT_EQ(statusOf("lying").Status, "refused");
    EXPECT_EQ(statusOf("lying").Reason, "the first line shows another total than the record");
    // This id was never mailed. Its file exists all the same and simply has no entry for it.
    uuids["unseen"] = QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_EQ(statusOf("unseen").Status, "");

    const auto standings = ReadStandings(dir.Read("site/standings.json"));
    ASSERT_TRUE(standings.Ok()) << standings.Message().toStdString();
    const TBoard *one = standings->Board("all-time", 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->Players, 1);  // ann alone: bob's only game is disputed
    ASSERT_EQ(one->Top.size(), 1u);
    // Which of ann's two games scored higher depends on how they were played out, so the expected
    // best is computed, not written down.
    EXPECT_EQ(one->Top[0].Total, std::max(totals["annFirst"], totals["annSecond"]));
    EXPECT_EQ(standings->Board("all-time", 2)->Players, 1);
    EXPECT_EQ(standings->Board("week", 1)->Players, 1);

    // The maker's disputes decided: the game counts for bob, eve's copy is refused.
    TLeagueDb league;
    // Each step runs only if the one before succeeded, so opened keeps the first failure and the
    // ASSERT below can report it.
    TFileResult opened;
    const auto url = TDatabaseUrl::Parse(db->Url(), opened);
    std::vector<TDispute> disputes;
    if (url)
        opened = league.Open(*url);
    if (opened.Ok())
        opened = league.Disputes(disputes);
    ASSERT_TRUE(url && opened.Ok()) << opened.Message().toStdString();
    // One dispute with two claims on the same clicks, bob's and eve's, not one dispute per mail.
    ASSERT_EQ(disputes.size(), 1u);
    // The award needs the key in the form the database gives it, so it is taken from bob's claim
    // and not built from his game key.
    QString bobKey;
    for (const TDisputeClaim &c : disputes[0].Claims)
        if (c.Nickname == "bob")
            bobKey = c.Key;
    const TLeagueRun award = LeagueProgram::Run({"--database", db->Url(), "award", uuids["bob"], bobKey});
    ASSERT_EQ(award.Exit, 0) << award.Err.toStdString();
    // An award changes the database only; the files show it after publishing again.
    ASSERT_EQ(LeagueProgram::Run({"--database", db->Url(), "publish", dir.Path() + "site"}).Exit, 0);
    EXPECT_EQ(statusOf("bob").Status, "counted");
    EXPECT_EQ(statusOf("copied").Status, "refused");
    EXPECT_EQ(statusOf("copied").Reason, "the same game came under more than one key");
}

TEST_P(PublishedStandings, EveryFileMeetsItsSchemaAndNamesNoOneButByNickname)
{
    QStringList shards;
    QDirIterator it(dir.Path() + "site/games", {"*.json"}, QDir::Files);
    while (it.hasNext())
        shards += it.next();
    // The indexes 256 and 257 used at the end rely on exactly this many files coming first.
    ASSERT_EQ(shards.size(), 256);
    for (const QString &path : shards + QStringList{dir.File("site/standings.json")}) {
        // dir.Read takes a path relative to the directory, so the leading part is cut off. The
        // files are searched as plain bytes, which finds a personal detail in any field.
        const QByteArray bytes = dir.Read(path.mid(dir.Path().size()));
        for (const char *personal : {"ann@example.org", "Ann Player", "Maildir", "Berlin"})
            EXPECT_FALSE(bytes.contains(personal)) << path.toStdString() << " holds " << personal;
    }
    // Changed copies the schemas must refuse, so that their passing means something.
    dir.Write("bad-bucket.json", dir.Read("site/standings.json").replace("\"buckets\":[[", "\"buckets\":[[0.5,"));
    dir.Write("bad-period.json", dir.Read("site/standings.json").replace("\"week\",", "\"month\","));
    // The file with the "taken" game holds a refused entry with a reason, so both changes below
    // have something to replace.
    QByteArray status = dir.Read("site/" + StatusFileName(uuids["taken"]));
    // replace changes its array in place, so each bad file starts from a fresh copy of status.
    dir.Write("bad-status.json", QByteArray(status).replace("\"refused\"", "\"lost\""));
    // The added address is well-formed JSON in a field of its own, so the schema has to refuse
    // fields it does not know.
    dir.Write("bad-address.json", QByteArray(status).replace("\"reason\"", "\"from\":\"eve@example.org\",\"reason\""));

    const QStringList standings = schemaAnswers("league-standings.schema.json",
                                                {dir.File("site/standings.json"), dir.File("bad-bucket.json"), dir.File("bad-period.json")});
    ASSERT_EQ(standings.size(), 3);
    EXPECT_EQ(standings[0], dir.File("site/standings.json") + ": valid");
    EXPECT_TRUE(standings[1].startsWith(dir.File("bad-bucket.json") + ": invalid")) << standings[1].toStdString();
    EXPECT_TRUE(standings[2].startsWith(dir.File("bad-period.json") + ": invalid")) << standings[2].toStdString();
    const QStringList statuses = schemaAnswers("league-game-status.schema.json",
                                               shards + QStringList{dir.File("bad-status.json"), dir.File("bad-address.json")});
    // The 256 published files and the two spoiled ones, in that order.
    ASSERT_EQ(statuses.size(), 258);
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(statuses[i].endsWith(": valid")) << statuses[i].toStdString();
    EXPECT_TRUE(statuses[256].startsWith(dir.File("bad-status.json") + ": invalid")) << statuses[256].toStdString();
    EXPECT_TRUE(statuses[257].startsWith(dir.File("bad-address.json") + ": invalid")) << statuses[257].toStdString();
}

// Each test above runs once per database and, through SetUp, plays, ingests and publishes anew, so
// the award in one cannot affect the other.
INSTANTIATE_TEST_SUITE_P(Databases, PublishedStandings, ::testing::Values(TKind::Sqlite, TKind::Postgresql),
                         [](const auto &info) { return std::string(info.param == TKind::Sqlite ? "SQLite" : "PostgreSQL"); });
}
