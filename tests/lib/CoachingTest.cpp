#include "Coaching.h"

#include "GameRules.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace {
using TSplit = TCoaching::TSplit;

// A game of one level (12 times) or both (24), finished `minute` minutes into the evening.
TGameRecord CoachedGame(int32_t total, std::vector<int32_t> times, int minute = 0)
{
    TGameRecord game;
    game.SetFinished(QDateTime(QDate(2026, 12, 15), QTime(20, 0), QTimeZone(3600)).addSecs(60 * minute));
    game.Levels = times.size() > 12 ? 2 : 1;
    game.Total = total;
    for (size_t s = 0; s < times.size(); ++s)
        game.Times[s] = times[s];
    return game;
}

std::vector<int32_t> Same(int count, int32_t ms)
{
    return std::vector<int32_t>(size_t(count), ms);
}

TEST(CoachingSeries, SumOfBestTakesEachStagesBestFromAnyGamePerLevelCount)
{
    // Level 1: stage 1 best in the two-level game, stage 2 best in the second one-level game.
    std::vector<int32_t> a = Same(12, 6000), b = Same(12, 6000), both = Same(24, 5000);
    a[1] = 4000;
    b[0] = 5500;
    b[1] = 3000;
    both[0] = 4500;
    both[13] = 3500;
    const std::vector<TGameRecord> games = {CoachedGame(700, a, 1), CoachedGame(900, b, 2), CoachedGame(2500, both, 3), CoachedGame(800, a, 4)};
    const TCoaching c = TCoaching::Build(games, {});

    ASSERT_EQ(c.Series.size(), 2u);
    const TCoaching::TSeries *one = c.SeriesOf(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->Games, 3);
    EXPECT_EQ(one->BestTotal, 900);
    EXPECT_EQ(one->BestTotalMs, 5500 + 3000 + 10 * 6000);
    // Stage 1 from the two-level game, stage 2 from b, stages 3 to 12 from the two-level game.
    const int64_t sumOfBest1 = 4500 + 3000 + 10 * 5000;
    EXPECT_EQ(one->SumOfBestMs, sumOfBest1);
    EXPECT_EQ(one->ToGainMs(), 5500 + 3000 + 10 * 6000 - sumOfBest1);
    std::vector<int32_t> bestTimes = Same(12, 5000);
    bestTimes[0] = 4500;
    bestTimes[1] = 3000;
    EXPECT_EQ(one->SumOfBestTotal, TGameRules::Total(1, bestTimes));
    EXPECT_GT(one->SumOfBestTotal, TGameRules::Total(1, b)) << "the best stages beat the best game";

    const TCoaching::TSeries *two = c.SeriesOf(2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->Games, 1);
    EXPECT_EQ(two->BestTotal, 2500);
    EXPECT_EQ(two->SumOfBestMs, sumOfBest1 + 3500 + 11 * 5000);
    EXPECT_EQ(two->BestTotalMs, 4500 + 23 * 5000 - 1500);
    EXPECT_EQ(two->ToGainMs(), 3000 - 1000) << "stage 2 from b gains 2 s; stage 1 is this game's own";
}

TEST(CoachingSeries, ALevelNobodyPlayedHasNoSeries)
{
    const TCoaching c = TCoaching::Build({CoachedGame(10, Same(12, 7000)), CoachedGame(20, Same(12, 6000), 1)}, {});
    ASSERT_EQ(c.Series.size(), 1u);
    EXPECT_EQ(c.Series[0].Levels, 1);
    EXPECT_EQ(c.SeriesOf(2), nullptr);
    EXPECT_EQ(c.Stages.size(), 12u) << "no level 2 line either";
}

TEST(CoachingSeries, TheBestTotalsTimeIsOfTheFirstGameThatScoredIt)
{
    const TCoaching c = TCoaching::Build({CoachedGame(50, Same(12, 7000)), CoachedGame(50, Same(12, 6000), 1)}, {});
    EXPECT_EQ(c.Series[0].BestTotalMs, 12 * 7000);
    EXPECT_EQ(c.Series[0].ToGainMs(), 12 * 1000);
}

struct PercentileCase {
    const char *name;
    std::vector<int32_t> earlier;  // totals of earlier one-level games
    int32_t last;
    std::optional<int> percentile;
    int comparedWith;
};

class CoachingPercentile : public ::testing::TestWithParam<PercentileCase> {};

TEST_P(CoachingPercentile, CountsOnlyTheEarlierGamesWithALowerTotal)
{
    const PercentileCase &p = GetParam();
    std::vector<TGameRecord> games;
    for (int32_t total : p.earlier)
        games.push_back(CoachedGame(total, Same(12, 7000), int(games.size())));
    // Two-level games are another scale of totals and never count here.
    games.push_back(CoachedGame(-999999, Same(24, 9000), 100));
    games.push_back(CoachedGame(999999, Same(24, 4000), 101));
    games.push_back(CoachedGame(p.last, Same(12, 7000), 102));
    const TCoaching c = TCoaching::Build(games, {});
    EXPECT_EQ(c.LastPercentile, p.percentile);
    EXPECT_EQ(c.LastComparedWith, p.comparedWith);
}

INSTANTIATE_TEST_SUITE_P(
    Ties, CoachingPercentile,
    ::testing::Values(PercentileCase{"TiesAreNotBeaten", {100, 200, 200, 300}, 200, 25, 4},
                      PercentileCase{"AllTiedIsZero", {200, 200, 200}, 200, 0, 3},
                      PercentileCase{"AboveAllIsAHundred", {100, 150}, 151, 100, 2},
                      PercentileCase{"BelowAllIsZero", {100, 150}, 99, 0, 2},
                      PercentileCase{"RoundedDown", {1, 2, 3, 50, 60, 70, 80}, 40, 42, 7},
                      PercentileCase{"TwoThirdsIs66", {1, 2, 300}, 200, 66, 3},
                      PercentileCase{"FirstGameOfItsLevelsHasNone", {}, 500, std::nullopt, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CoachingStages, LastGameAgainstTheEarlierBestIsGoldGreenOrRed)
{
    // Targets: stage 1 10000, stage 2 9000, stage 3 8000, stage 4 7500, stage 5 7000.
    std::vector<int32_t> earlier = Same(12, 9000);
    earlier[0] = 8000;
    earlier[1] = 8500;
    earlier[2] = 7000;
    earlier[4] = 6000;
    std::vector<int32_t> last = Same(24, 9000);
    last[0] = 7999;   // new best: gold
    last[1] = 8500;   // as good as the best, under the target: green
    last[2] = 8000;   // slower than the best, at the target: green
    last[3] = 8001;   // over the target, but quicker than ever: gold all the same
    last[4] = 7001;   // over the target: red
    last[12] = 9999;  // level 2's first stage, never played before: no best to beat, under the target
    last[13] = 9001;  // over its target the first time
    const TCoaching c = TCoaching::Build({CoachedGame(1, earlier), CoachedGame(2, Same(12, 9500), 1), CoachedGame(3, last, 2)}, {});
    ASSERT_EQ(c.Stages.size(), 24u);

    const auto expect = [&](int stage, TSplit split, std::optional<int32_t> earlierBest, std::optional<int32_t> difference) {
        const TCoaching::TStage &s = c.Stages[size_t(stage - 1)];
        EXPECT_EQ(s.Stage, stage);
        EXPECT_EQ(s.LastMs, last[size_t(stage - 1)]) << stage;
        EXPECT_EQ(s.Split, split) << stage;
        EXPECT_EQ(s.EarlierBestMs, earlierBest) << stage;
        EXPECT_EQ(s.DifferenceMs(), difference) << stage;
        EXPECT_EQ(s.TargetMs, TGameRules::TargetMs(stage)) << stage;
    };
    expect(1, TSplit::Gold, 8000, -1);
    expect(2, TSplit::Green, 8500, 0);
    expect(3, TSplit::Green, 7000, 1000);
    expect(4, TSplit::Gold, 9000, -999);
    expect(5, TSplit::Red, 6000, 1001);
    expect(13, TSplit::Green, std::nullopt, std::nullopt);
    expect(14, TSplit::Red, std::nullopt, std::nullopt);
}

TEST(CoachingStages, AStageTheLastGameDidNotPlayHasNoSplit)
{
    const TCoaching c = TCoaching::Build({CoachedGame(1, Same(24, 6000)), CoachedGame(2, Same(12, 5000), 1)}, {});
    ASSERT_EQ(c.Stages.size(), 24u);
    EXPECT_EQ(c.Stages[0].Split, TSplit::Gold);
    EXPECT_EQ(c.Stages[0].BestMs, 5000);
    const TCoaching::TStage &level2 = c.Stages[12];
    EXPECT_EQ(level2.Split, TSplit::None);
    EXPECT_EQ(level2.LastMs, TGameRecord::NoTime);
    EXPECT_EQ(level2.EarlierBestMs, 6000);
    EXPECT_EQ(level2.BestMs, 6000);
    EXPECT_EQ(level2.DifferenceMs(), std::nullopt);
    EXPECT_EQ(level2.RecentGames, 1);
}

TEST(CoachingSpread, MedianAbsoluteDeviationOfAnEvenCount)
{
    // Median 1200 (the mean of 1100 and 1300); deviations 200, 100, 100, 400: their median 150.
    EXPECT_DOUBLE_EQ(MedianAbsoluteDeviation({1000, 1600, 1100, 1300}), 150.0);
    // Odd: median 6, deviations 5, 1, 0, 4, 2 -> 2.
    EXPECT_DOUBLE_EQ(MedianAbsoluteDeviation({1, 5, 6, 10, 8}), 2.0);
    EXPECT_DOUBLE_EQ(MedianAbsoluteDeviation({7000}), 0.0);
    EXPECT_DOUBLE_EQ(MedianAbsoluteDeviation({7000, 7001}), 0.5);
}

TEST(CoachingSpread, OnlyTheLatestTwentyGamesOfEachStageCount)
{
    std::vector<TGameRecord> games;
    // Five wild early games, then twenty steady ones alternating 6000 and 6400 on stage 1.
    for (int g = 0; g < 5; ++g)
        games.push_back(CoachedGame(0, Same(12, 20000 + 5000 * g), g));
    for (int g = 0; g < 20; ++g) {
        std::vector<int32_t> times = Same(12, 6000);
        times[0] = g % 2 ? 6400 : 6000;
        times[1] = 5000 + 100 * g;  // 5000, 5100, ... 6900
        games.push_back(CoachedGame(0, times, 10 + g));
    }
    // Stage 13 played by three games only, one of them among the early ones.
    games[2] = CoachedGame(0, Same(24, 9000), 2);
    games[10] = CoachedGame(0, Same(24, 8000), 15);
    games[20] = CoachedGame(0, Same(24, 7000), 25);
    const TCoaching c = TCoaching::Build(games, {});
    const TCoaching::TStage &first = c.Stages[0];
    EXPECT_EQ(first.RecentGames, 20);
    EXPECT_EQ(first.BestMs, 6000);
    // Ten times 6000, eight times 6400, 7000 and 8000 (games 20 and 10 were remade): median
    // 6200, deviations ten and eight times 200, 800 and 1800. The wild games are left out.
    EXPECT_DOUBLE_EQ(first.RecentMedianMs, 6200);
    EXPECT_DOUBLE_EQ(first.RecentMadMs, 200);

    const TCoaching::TStage &level2 = c.Stages[12];
    EXPECT_EQ(level2.RecentGames, 3);
    EXPECT_DOUBLE_EQ(level2.RecentMedianMs, 8000);
    EXPECT_DOUBLE_EQ(level2.RecentMadMs, 1000);
}

TEST(CoachingSpread, OneGameIsItsOwnBestWithNoSpread)
{
    std::vector<int32_t> times = Same(12, 7000);
    times[0] = 12000;
    const TCoaching c = TCoaching::Build({CoachedGame(321, times)}, {});
    EXPECT_EQ(c.Games, 1);
    ASSERT_EQ(c.Series.size(), 1u);
    EXPECT_EQ(c.Series[0].BestTotal, 321);
    EXPECT_EQ(c.Series[0].ToGainMs(), 0);
    EXPECT_EQ(c.LastPercentile, std::nullopt);
    ASSERT_EQ(c.Stages.size(), 12u);
    for (const TCoaching::TStage &s : c.Stages) {
        EXPECT_EQ(s.EarlierBestMs, std::nullopt);
        EXPECT_EQ(s.BestMs, s.LastMs);
        EXPECT_EQ(s.RecentGames, 1);
        EXPECT_DOUBLE_EQ(s.RecentMadMs, 0);
        EXPECT_DOUBLE_EQ(s.RecentMedianMs, s.LastMs);
    }
    EXPECT_EQ(c.Stages[0].Split, TSplit::Red);
    EXPECT_EQ(c.Stages[1].Split, TSplit::Green);
    EXPECT_EQ(c.ClickGames, 0);
    EXPECT_TRUE(c.Directions.empty());
}

TEST(CoachingSpread, NoGameGivesNothing)
{
    const TCoaching c = TCoaching::Build({}, {});
    EXPECT_EQ(c.Games, 0);
    EXPECT_TRUE(c.Series.empty());
    EXPECT_TRUE(c.Stages.empty());
    EXPECT_EQ(c.LastPercentile, std::nullopt);
}

// Clicks written as (level, stage, ms, square, hit).
TClick Click(int level, int stage, int64_t ms, int square, bool hit)
{
    TClick c;
    c.Level = level;
    c.Stage = stage;
    c.Ms = ms;
    c.Square = square;
    c.Hit = hit;
    if (square != 0) {
        c.Dx = 3;
        c.Dy = -2;
    }
    return c;
}

TGameClicks Clicks(std::vector<TClick> clicks)
{
    TGameClicks game;
    game.Finished = "2026-12-15T20:00:00+01:00";
    game.Clicks = std::move(clicks);
    return game;
}

TEST(CoachingDirections, EachMoveIsTimedFromCountedClickToCountedClickWithItsMisses)
{
    const TGameClicks game = Clicks({
        Click(1, 1, 50, 0, false),    // before the first counted click: counted as a miss only
        Click(1, 1, 400, 5, true),    // Start to the centre: no move
        Click(1, 1, 700, 1, true),    // centre -> 1: 300
        Click(1, 1, 900, 5, true),    // 1 -> centre: 200
        Click(1, 1, 1000, 3, false),  // beside the armed square 2
        Click(1, 1, 1100, 0, false),  // on the playfield
        Click(1, 1, 1400, 2, true),   // centre -> 2: 500 with two misses
        Click(1, 2, 1650, 5, true),   // 2 -> centre: 250, across the stage's end
        Click(1, 2, 2050, 1, true),   // centre -> 1: 400
        Click(1, 2, 2150, 5, true),   // 1 -> centre: 100
        Click(1, 2, 2650, 1, true),   // centre -> 1: 500
        Click(2, 1, 9000, 5, true),   // level 2's first click: the level question lies between
        Click(2, 1, 9300, 4, false),  // a miss of level 2
        Click(2, 1, 9600, 4, true),   // level 2 centre -> 4: 600 with one miss
    });
    const TCoaching c = TCoaching::Build({}, {game});
    EXPECT_EQ(c.ClickGames, 1);
    EXPECT_EQ(c.Clicks, 14);
    EXPECT_EQ(c.Misses, 4);
    EXPECT_DOUBLE_EQ(c.MissShare(), 4.0 / 14);
    ASSERT_EQ(c.Directions.size(), 8u) << "four squares for each level played";

    const TCoaching::TDirection *one = c.Direction(1, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->Out.Moves, 3);
    EXPECT_EQ(one->Out.MedianMs, 400.0);
    EXPECT_EQ(one->Out.Misses, 0);
    EXPECT_EQ(one->Back.Moves, 2);
    EXPECT_EQ(one->Back.MedianMs, 150.0) << "the mean of 100 and 200";

    const TCoaching::TDirection *two = c.Direction(1, 2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->Out.Moves, 1);
    EXPECT_EQ(two->Out.MedianMs, 500.0);
    EXPECT_EQ(two->Out.Misses, 2);
    EXPECT_DOUBLE_EQ(two->Out.MissShare(), 2.0 / 3);
    EXPECT_EQ(two->Back.MedianMs, 250.0);

    const TCoaching::TDirection *three = c.Direction(1, 3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->Out.Moves, 0);
    EXPECT_EQ(three->Out.MedianMs, std::nullopt);
    EXPECT_DOUBLE_EQ(three->Out.MissShare(), 0);

    const TCoaching::TDirection *level2 = c.Direction(2, 4);
    ASSERT_NE(level2, nullptr);
    EXPECT_EQ(level2->Out.MedianMs, 600.0);
    EXPECT_EQ(level2->Out.Misses, 1);
    EXPECT_EQ(c.Direction(2, 1)->Back.Moves, 0) << "level 1's last click to level 2's first is no move";
}

TEST(CoachingDirections, OnlyTheLatestTwentyGamesOfTheLogCount)
{
    std::vector<TGameClicks> log;
    // 25 games: the first five slow with a miss, then twenty at 200 ms out and 400 back.
    for (int g = 0; g < 25; ++g) {
        if (g < 5)
            log.push_back(Clicks({Click(1, 1, 100, 5, true), Click(1, 1, 150, 3, false), Click(1, 1, 1100, 1, true),
                                  Click(1, 1, 3000, 5, true)}));
        else
            log.push_back(Clicks({Click(1, 1, 100, 5, true), Click(1, 1, 300, 1, true), Click(1, 1, 700, 5, true)}));
    }
    const TCoaching c = TCoaching::Build({}, log);
    EXPECT_EQ(c.ClickGames, 20);
    EXPECT_EQ(c.Clicks, 60);
    EXPECT_EQ(c.Misses, 0) << "the misses were in the first five games";
    ASSERT_EQ(c.Directions.size(), 4u);
    EXPECT_EQ(c.Direction(1, 1)->Out.Moves, 20);
    EXPECT_EQ(c.Direction(1, 1)->Out.MedianMs, 200.0);
    EXPECT_EQ(c.Direction(1, 1)->Back.MedianMs, 400.0);
}

TEST(CoachingDirections, GamesFromBeforeTheClickLogHaveNoDirections)
{
    // Three games in the history, only the last of them in the click log.
    const std::vector<TGameRecord> games = {CoachedGame(1, Same(12, 7000)), CoachedGame(2, Same(12, 7000), 1),
                                            CoachedGame(3, Same(12, 7000), 2)};
    const TCoaching none = TCoaching::Build(games, {});
    EXPECT_EQ(none.Games, 3);
    EXPECT_EQ(none.ClickGames, 0);
    EXPECT_EQ(none.Clicks, 0);
    EXPECT_TRUE(none.Directions.empty());
    EXPECT_DOUBLE_EQ(none.MissShare(), 0);

    const TCoaching one = TCoaching::Build(games, {Clicks({Click(1, 1, 10, 5, true), Click(1, 1, 300, 4, true)})});
    EXPECT_EQ(one.ClickGames, 1);
    EXPECT_EQ(one.Direction(1, 4)->Out.MedianMs, 290.0);
    EXPECT_EQ(one.Stages.size(), 12u) << "the stage figures still come from every game";
}
}
