// The rules the game plays by, without a window: whole games scored from their stage times.
#include "GameRules.h"
#include "Random.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {
std::vector<int32_t> targets(int levels)
{
    std::vector<int32_t> times;
    for (int s = 1; s <= levels * TGameRules::StagesPerLevel; ++s)
        times.push_back(TGameRules::TargetMs(s));
    return times;
}

struct WholeGame {
    const char *name;
    int levels;
    std::vector<int32_t> times;
    int32_t total;
};

class GameTotal : public testing::TestWithParam<WholeGame> {};

TEST_P(GameTotal, IsTheClickScoresAndEveryStagesTimeScore)
{
    const WholeGame &game = GetParam();
    EXPECT_EQ(TGameRules::Total(game.levels, game.times), game.total);
}

std::vector<int32_t> with(std::vector<int32_t> times, size_t index, int32_t ms)
{
    times[index] = ms;
    return times;
}

INSTANTIATE_TEST_SUITE_P(
    Games, GameTotal,
    testing::Values(WholeGame{"LevelOneAtTargets", 1, targets(1), 1552},
                    WholeGame{"BothLevelsAtTargets", 2, targets(2), 1552 + 3120},
                    // 10 s target closed after 6.789 s: +3211 on top of the click scores.
                    WholeGame{"FastFirstStage", 1, with(targets(1), 0, 6789), 1552 + 3211},
                    // 1 min 2.345 s against 10 s: 10,000 - 102,345.
                    WholeGame{"MinuteLongFirstStage", 1, with(targets(1), 0, 62345), 1552 - 92345},
                    // Stage 12 of level 1 counts once: going on scores nothing more.
                    WholeGame{"SlowLastStageOfLevelOne", 2, with(targets(2), 11, 11000), 4672 - 1000},
                    // 10 + 9 + 8 + 7.5 + 7 + 6.5 + 7 + 7.5 + 8 + 9 + 9.5 + 10 s of targets.
                    WholeGame{"AllZero", 1, std::vector<int32_t>(12, 0), 1552 + 99000}),
    [](const auto &info) { return info.param.name; });

// A total past 32 bits is computed whole and held at the range's end, never wrapped: 24 stages
// of 9 hours once scored 2,135,161,832.
TEST(GameRules, TotalsAreComputedIn64BitsAndHeldWithin32)
{
    const std::vector<int32_t> nineHours(24, 9 * 3600000);
    const int64_t exact = TGameRules::ExactTotal(2, nineHours);
    EXPECT_EQ(exact, 4672 + 99000 * 2 - 24 * int64_t(90000000));
    EXPECT_EQ(TGameRules::Total(2, nineHours), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(TGameRules::Clamp32(int64_t(std::numeric_limits<int32_t>::max()) + 1), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(TGameRules::Clamp32(-5), -5);
    // The squares' centres stay put while they shrink, as the placing gives them.
    EXPECT_EQ(TGameRules::SquareCentre(1, 5), QPoint(160, 160));
    EXPECT_EQ(TGameRules::SquareCentre(2, 3), QPoint(176, 272));
}

TEST(GameRules, RefusesWhatIsNoWholeGame)
{
    EXPECT_THROW(TGameRules::Total(0, targets(1)), std::invalid_argument);
    EXPECT_THROW(TGameRules::Total(2, targets(1)), std::invalid_argument);
    EXPECT_THROW(TGameRules::Total(3, targets(2)), std::invalid_argument);
}

TEST(GameRules, StageTableAndCycles)
{
    EXPECT_EQ(TGameRules::TargetText(1), "00:10:000");
    EXPECT_EQ(TGameRules::TargetText(4), "00:07:500");
    EXPECT_EQ(TGameRules::TargetText(16), "00:07:500");  // level 2 shares the table
    EXPECT_EQ(TGameRules::SquareSize(1), 60);
    EXPECT_EQ(TGameRules::SquareSize(12), 16);
    EXPECT_EQ(TGameRules::SquareSize(13), 60);
    EXPECT_EQ(TGameRules::Stage(12).Rgb, 0x000080u);
    EXPECT_EQ(TGameRules::HitsInStage(1, 1), 6);
    EXPECT_EQ(TGameRules::HitsInStage(2, 1), 8);
    EXPECT_EQ(TGameRules::HitsInStage(1, 7), 8);
    EXPECT_EQ(TGameRules::StageClickScore(1, 1), 12);
    EXPECT_EQ(TGameRules::StageClickScore(2, 3), 120);
    EXPECT_THROW(TGameRules::Stage(25), std::out_of_range);
}

TEST(GameRules, PackedTimeDropsDaysAndSign)
{
    EXPECT_EQ(TGameRules::Packed(7089), 7089);
    EXPECT_EQ(TGameRules::Packed(62345), 102345);
    EXPECT_EQ(TGameRules::Packed(-62345), 102345);
    EXPECT_EQ(TGameRules::Packed(3600000 + 61001), 10101001);
    EXPECT_EQ(TGameRules::Packed(86400000LL + 5), 5);
}

TEST(RandomBelow, AStateOfItsOwnReplaysTheProgramsSequence)
{
    ResetRandom(12345);
    uint32_t replay = RandomState();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(RandomBelow(replay, 4), RandomBelow(4)) << i;
    EXPECT_EQ(replay, RandomState());
    ResetRandom();
}
}
