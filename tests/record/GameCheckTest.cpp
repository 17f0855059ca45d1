// The whole-game check on games made by replaying the rules: honest ones pass, and every way of
// changing one after the fact is caught, with its reason.
#include "GameCheck.h"

#include "GameRules.h"
#include "Forgeries.h"
#include "HonestGame.h"
#include "QtPrinters.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <span>

namespace {
std::vector<int32_t> fast(int levels)
{
    std::vector<int32_t> times = TargetTimes(levels);
    for (int32_t &t : times)
        t = t / 2 + 17;
    return times;
}

// Every stage closed at `ms` a hit on average: a player's pace.
std::vector<int32_t> paced(int levels, int ms)
{
    std::vector<int32_t> times;
    for (int level = 1; level <= levels; ++level)
        for (int stage = 1; stage <= TGameRules::StagesPerLevel; ++stage)
            times.push_back(TGameRules::HitsInStage(level, stage) * ms);
    return times;
}

struct Honest {
    const char *name;
    THonestGame game;
};

class HonestGameCheck : public testing::TestWithParam<Honest> {};

TEST_P(HonestGameCheck, Passes)
{
    const TGameReport report = HonestGame(GetParam().game);
    EXPECT_EQ(CheckGame(report), std::nullopt);
    const TGameFigures f = MeasureGame(report);
    RecordProperty("throughput", std::to_string(f.ThroughputBitsPerSecond));
}

INSTANTIATE_TEST_SUITE_P(
    Games, HonestGameCheck,
    testing::Values(Honest{"LevelOneAtTargets", {TargetTimes(1)}},
                    Honest{"BothLevelsAtTargets", {TargetTimes(2)}},
                    Honest{"BothLevelsFast", {fast(2), 2463453}},
                    Honest{"WithoutMisses", {TargetTimes(2), 77, 1500, false}},
                    // Level 2's first stage timed from the Yes, at once after level 1.
                    Honest{"NoPauseBeforeLevelTwo", {fast(2), 5, 0}},
                    Honest{"SlowStages", {std::vector<int32_t>(24, 125000), 0xFFFFFFFFu}},
                    // Just within the bounds of a played game: ten minutes a stage, two hours in all.
                    Honest{"LongestStages", {std::vector<int32_t>(12, 600000), 31}},
                    Honest{"LongestGame", {std::vector<int32_t>(24, 299000), 32, 1000}},
                    // A brisk player: under half a second a hit on average, both levels.
                    Honest{"BriskBothLevels", {paced(2, 450), 4242}},
                    Honest{"BriskLevelOne", {paced(1, 400), 77}}),
    [](const auto &info) { return info.param.name; });

// The index in report.Clicks of the n-th hit (from 0) of a stage.
size_t hitAt(const TGameReport &r, int level, int stage, int n)
{
    for (size_t i = 0; i < r.Clicks.size(); ++i)
        if (r.Clicks[i].Hit && r.Clicks[i].Level == level && r.Clicks[i].Stage == stage && n-- == 0)
            return i;
    throw std::out_of_range("no such hit");
}

size_t lastHit(const TGameReport &r, int level, int stage)
{
    return hitAt(r, level, stage, TGameRules::HitsInStage(level, stage) - 1);
}

void rescore(TGameReport &r)
{
    r.Played.Total = TGameRules::Total(
        r.Played.Levels, std::span<const int32_t>(r.Played.Times.data(), size_t(r.Played.Levels * 12)));
}

struct Tampering {
    const char *name;
    std::function<void(TGameReport &)> change;
    const char *reason;
    TCheckSettings settings = {};
};

class TamperedGameCheck : public testing::TestWithParam<Tampering> {};

TEST_P(TamperedGameCheck, IsRefusedWithItsReason)
{
    TGameReport report = HonestGame({TargetTimes(2), 1234567});
    ASSERT_EQ(CheckGame(report), std::nullopt);
    GetParam().change(report);
    const std::optional<QString> why = CheckGame(report, GetParam().settings);
    ASSERT_TRUE(why.has_value());
    // A reason that names a figure goes on after its fixed text.
    EXPECT_TRUE(*why == QLatin1StringView(GetParam().reason) || why->startsWith(QLatin1StringView(GetParam().reason) + u':'))
        << why->toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TamperedGameCheck,
    testing::Values(
        Tampering{"TotalRaised", [](TGameReport &r) { r.Played.Total += 1; }, GameCheckReason::Total},
        Tampering{"TotalOfOneLevelKept", [](TGameReport &r) { r.Played.Levels = 1; }, GameCheckReason::Total},
        Tampering{"NegativeStageTime", [](TGameReport &r) { r.Played.Times[3] = -1; }, GameCheckReason::NotAGame},
        // Checked in order: the total before the stage times.
        Tampering{"TotalAndStageTime", [](TGameReport &r) { r.Played.Times[4] -= 1000; }, GameCheckReason::Total},
        Tampering{"StageFasterTotalRescored", [](TGameReport &r) { r.Played.Times[4] -= 1000; rescore(r); },
                  GameCheckReason::StageTime},
        Tampering{"FirstStageFaster", [](TGameReport &r) { r.Played.Times[0] -= 1; rescore(r); }, GameCheckReason::StageTime},
        Tampering{"LastStageFaster", [](TGameReport &r) { r.Played.Times[23] -= 1; rescore(r); }, GameCheckReason::StageTime},
        Tampering{"LevelTwoOpenerLongerThanItsGap",
                  [](TGameReport &r) { r.Played.Times[12] += 1501; rescore(r); }, GameCheckReason::StageTime},
        Tampering{"LevelTwoOpenerOfNoTime", [](TGameReport &r) { r.Played.Times[12] = 0; rescore(r); },
                  GameCheckReason::StageTime},
        Tampering{"StageEndClickLater", [](TGameReport &r) { r.Clicks[lastHit(r, 1, 3)].Ms += 10; }, GameCheckReason::StageTime},
        Tampering{"ClickBeforeTheOneBefore",
                  [](TGameReport &r) { r.Clicks[hitAt(r, 1, 5, 4)].Ms = r.Clicks[hitAt(r, 1, 5, 3)].Ms - 1; },
                  GameCheckReason::TimeOrder},
        Tampering{"MissBackInAnEarlierStage", [](TGameReport &r) {
                      const size_t at = hitAt(r, 1, 6, 2);
                      r.Clicks.insert(r.Clicks.begin() + long(at), TClick{1, 5, r.Clicks[at].Ms, 0, false, std::nullopt, std::nullopt});
                  }, GameCheckReason::OutsideStage},
        Tampering{"HitLeftOut", [](TGameReport &r) { r.Clicks.erase(r.Clicks.begin() + long(hitAt(r, 2, 7, 3))); },
                  GameCheckReason::HitCount},
        Tampering{"CycleLeftOut", [](TGameReport &r) {
                      r.Clicks.erase(r.Clicks.begin() + long(hitAt(r, 1, 2, 2)), r.Clicks.begin() + long(hitAt(r, 1, 2, 4)));
                  }, GameCheckReason::HitCount},
        Tampering{"HitAdded", [](TGameReport &r) { r.Clicks.insert(r.Clicks.begin() + long(hitAt(r, 1, 9, 3)), r.Clicks[hitAt(r, 1, 9, 3)]); },
                  GameCheckReason::HitCount},
        Tampering{"StageWithoutHits", [](TGameReport &r) {
                      std::erase_if(r.Clicks, [](const TClick &c) { return c.Level == 2 && c.Stage == 4; });
                  }, GameCheckReason::HitCount},
        Tampering{"MissAfterTheEnd", [](TGameReport &r) {
                      TClick miss = r.Clicks.back();
                      miss.Hit = false;
                      miss.Ms += 300;
                      r.Clicks.push_back(miss);
                  }, GameCheckReason::AfterEnd},
        Tampering{"OuterHitOnAnotherSquare", [](TGameReport &r) {
                      TClick &c = r.Clicks[hitAt(r, 1, 10, 5)];
                      c.Square = c.Square % 4 + 1;
                  }, GameCheckReason::WrongSquare},
        Tampering{"CentreHitOnAnOuterSquare", [](TGameReport &r) { r.Clicks[hitAt(r, 2, 2, 0)].Square = 1; },
                  GameCheckReason::WrongSquare},
        Tampering{"OtherGeneratorState", [](TGameReport &r) { r.Random += 1; }, GameCheckReason::WrongSquare},
        Tampering{"OuterHitTooSoon", [](TGameReport &r) {
                      r.Clicks[hitAt(r, 2, 11, 3)].Ms = r.Clicks[hitAt(r, 2, 11, 2)].Ms + 99;
                  }, GameCheckReason::TooFast},
        Tampering{"OuterHitAtOnce", [](TGameReport &r) {
                      r.Clicks[hitAt(r, 1, 1, 3)].Ms = r.Clicks[hitAt(r, 1, 1, 2)].Ms;
                  }, GameCheckReason::TooFast},
        // A level 2 that opens on a click before the level question was answered.
        Tampering{"MissBeforeTheLevelQuestion", [](TGameReport &r) {
                      const size_t at = hitAt(r, 2, 1, 0);
                      r.Clicks.insert(r.Clicks.begin() + long(at),
                                      TClick{2, 1, r.Clicks[at - 1].Ms + 1, 0, false, std::nullopt, std::nullopt});
                  }, GameCheckReason::StageTime},
        Tampering{"LevelTwoOpenerShorterThanItsClicks", [](TGameReport &r) {
                      r.Played.Times[12] = int32_t(r.Clicks[lastHit(r, 2, 1)].Ms - r.Clicks[hitAt(r, 2, 1, 0)].Ms + 99);
                      rescore(r);
                  }, GameCheckReason::StageTime},
        Tampering{"HitWithoutItsPlace", [](TGameReport &r) { r.Clicks[hitAt(r, 1, 7, 3)].Dx.reset(); },
                  GameCheckReason::Placeless},
        Tampering{"HitBesideItsSquare", [](TGameReport &r) { r.Clicks[hitAt(r, 1, 12, 3)].Dy = 10; },
                  GameCheckReason::OffSquare},
        // The honest game's throughput is a few bit/s: a stricter ceiling refuses it.
        Tampering{"StricterSetting", [](TGameReport &) {}, GameCheckReason::Throughput, TCheckSettings{100, 1.0}}),
    [](const auto &info) { return info.param.name; });

struct Allowed {
    const char *name;
    std::function<void(TGameReport &)> change;
};

class AllowedGameCheck : public testing::TestWithParam<Allowed> {};

// What a real game may hold: the check must not refuse it.
TEST_P(AllowedGameCheck, Passes)
{
    TGameReport report = HonestGame({TargetTimes(2), 99});
    GetParam().change(report);
    EXPECT_EQ(CheckGame(report), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Games, AllowedGameCheck,
    testing::Values(Allowed{"LevelTwoOpenerShorterThanItsGap", [](TGameReport &r) { r.Played.Times[12] += 700; rescore(r); }},
                    Allowed{"LevelTwoOpenerAtItsLeast", [](TGameReport &r) {
                                r.Played.Times[12] = int32_t(r.Clicks[lastHit(r, 2, 1)].Ms - r.Clicks[hitAt(r, 2, 1, 0)].Ms + 100);
                                rescore(r);
                            }},
                    Allowed{"LevelTwoOpenerTheWholeGap", [](TGameReport &r) { r.Played.Times[12] += 1500; rescore(r); }},
                    Allowed{"OuterHitAtItsFloor", [](TGameReport &r) {
                                const TClick &from = r.Clicks[hitAt(r, 2, 11, 2)];
                                const TClick &to = r.Clicks[hitAt(r, 2, 11, 3)];
                                const QPoint a = TGameRules::SquareCentre(2, from.Square) + QPoint(*from.Dx, *from.Dy);
                                const QPoint b = TGameRules::SquareCentre(2, to.Square);
                                const double id = std::log2(std::hypot(a.x() - b.x(), a.y() - b.y()) / TGameRules::SquareSize(11) + 1);
                                r.Clicks[hitAt(r, 2, 11, 3)].Ms = from.Ms + MoveFloorMs(id, true);
                            }},
                    Allowed{"ManyMissesOnEverySquare", [](TGameReport &r) {
                                const size_t at = hitAt(r, 1, 4, 6);
                                for (int square = 0; square <= 5; ++square)
                                    r.Clicks.insert(r.Clicks.begin() + long(at),
                                                    TClick{1, 4, r.Clicks[at].Ms, square, false,
                                                           square ? std::optional(0) : std::nullopt,
                                                           square ? std::optional(0) : std::nullopt});
                            }},
                    // A miss after the level question and before level 2's first hit belongs to its first stage.
                    Allowed{"MissBeforeLevelTwosFirstHit", [](TGameReport &r) {
                                const size_t at = hitAt(r, 2, 1, 0);
                                r.Clicks.insert(r.Clicks.begin() + long(at),
                                                TClick{2, 1, r.Clicks[at].Ms - 50, 0, false, std::nullopt, std::nullopt});
                            }}),
    [](const auto &info) { return info.param.name; });

TEST(GameCheck, ALevelOneGameEndsWithItsTwelfthStage)
{
    TGameReport report = HonestGame({TargetTimes(1)});
    ASSERT_EQ(CheckGame(report), std::nullopt);
    // The hits of a second level in a record of one are clicks outside any stage of it.
    const TGameReport two = HonestGame({TargetTimes(2)});
    report.Clicks = two.Clicks;
    EXPECT_EQ(CheckGame(report), QString::fromLatin1(GameCheckReason::OutsideStage));
}

// A forger's games, each refused with the reason that names its kind.
class ForgedGameCheck : public testing::TestWithParam<TForgery> {};

TEST_P(ForgedGameCheck, IsRefusedWithItsReason)
{
    const TGameReport report = GetParam().Make();
    const std::optional<QString> why = CheckGame(report);
    ASSERT_TRUE(why.has_value()) << "counted";
    EXPECT_TRUE(why->startsWith(QLatin1StringView(GetParam().Reason))) << why->toStdString();
}

INSTANTIATE_TEST_SUITE_P(Forgeries, ForgedGameCheck, testing::ValuesIn(Forgeries()),
                         [](const auto &info) { return info.param.Name; });

TEST(GameCheck, TheMostTotalIsAboveEveryHumanGameAndBelowTheWrappedOnes)
{
    const int64_t most = MostTotal(2);
    EXPECT_GT(most, TGameRules::ExactTotal(2, std::span<const int32_t>(paced(2, 400))));
    EXPECT_LT(most, 200000) << "the forged records ranked at 193,571 with every click at 100 ms";
    const TGameReport brisk = HonestGame({paced(2, 450), 3});
    EXPECT_EQ(CheckGame(brisk), std::nullopt);
}
}
