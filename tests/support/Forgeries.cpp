#include "Forgeries.h"

#include "GameCheck.h"
#include "GameRules.h"
#include "HonestGame.h"

#include <QPoint>
#include <array>
#include <cmath>
#include <span>
#include <stdexcept>

namespace {
size_t hitAt(const TGameReport &r, int level, int stage, int n)
{
    for (size_t i = 0; i < r.Clicks.size(); ++i)
        if (r.Clicks[i].Hit && r.Clicks[i].Level == level && r.Clicks[i].Stage == stage && n-- == 0)
            return i;
    throw std::out_of_range("no such hit");
}

void rescore(TGameReport &r)
{
    r.Played.Total = TGameRules::Total(
        r.Played.Levels, std::span<const int32_t>(r.Played.Times.data(), size_t(r.Played.Levels * 12)));
}

std::vector<int32_t> paced(int levels, int ms)
{
    std::vector<int32_t> times;
    for (int level = 1; level <= levels; ++level)
        for (int stage = 1; stage <= TGameRules::StagesPerLevel; ++stage)
            times.push_back(TGameRules::HitsInStage(level, stage) * ms);
    return times;
}
}

namespace Forgery {
// The hits retimed: each `gap(hit, n)` after the hit before (the first after Start, level 2's
// first after a pause and the Yes), misses at the time of their next hit; then the stage times
// and the total the clicks give, in the game's own order.
TGameReport Retimed(TGameReport r, const std::function<int64_t(const TGameReport &, const TClick &, int)> &gap)
{
    int64_t at = 0;
    int n = 0;
    int level = 1;
    std::array<int64_t, TGameRecord::StageCount> ends{};
    int64_t levelTwoFirst = 0;
    for (TClick &c : r.Clicks) {
        if (!c.Hit)
            continue;
        int64_t step = gap(r, c, n++);
        if (c.Level != level) {
            level = c.Level;
            step = std::max<int64_t>(step, 300);
            at += 1500;
            levelTwoFirst = step;
        }
        at += step;
        c.Ms = at;
        ends[size_t((c.Level - 1) * 12 + c.Stage - 1)] = at;
    }
    for (size_t i = r.Clicks.size(); i-- > 0;)
        if (!r.Clicks[i].Hit)
            r.Clicks[i].Ms = r.Clicks[i + 1].Ms;
    for (int s = 0; s < r.Played.Levels * 12; ++s)
        r.Played.Times[size_t(s)] = int32_t(s == 0 ? ends[0] : ends[size_t(s)] - ends[size_t(s - 1)]);
    if (r.Played.Levels == 2) {
        const int64_t first = r.Clicks[hitAt(r, 2, 1, 0)].Ms;
        r.Played.Times[12] = int32_t(ends[12] - first + levelTwoFirst);
    }
    rescore(r);
    return r;
}

int64_t jittered(int n, int base, int spread)
{
    return base + (n * 7919 + 13) % (spread + 1);
}

// The least time of the move to this hit, from the hit before.
int64_t floorOf(const TGameReport &r, const TClick &c)
{
    const TClick *before = nullptr;
    for (const TClick &k : r.Clicks) {
        if (&k == &c)
            break;
        if (k.Hit)
            before = &k;
    }
    if (!before)
        return 1000;  // from Start
    if (before->Level != c.Level)
        return 0;
    const QPoint a = TGameRules::SquareCentre(c.Level, before->Square) + QPoint(*before->Dx, *before->Dy);
    const QPoint b = TGameRules::SquareCentre(c.Level, c.Square);
    const double id = std::log2(std::hypot(a.x() - b.x(), a.y() - b.y()) / TGameRules::SquareSize(c.Stage) + 1);
    return MoveFloorMs(id, c.Square != 5);
}
}

namespace {
TGameReport honestTwoLevels()
{
    return HonestGame({paced(2, 600), 0xC0FFEEu});
}
}

const std::vector<TForgery> &Forgeries()
{
    static const std::vector<TForgery> all = {
        // 24 stages of 9 hours: the 32-bit total wraps to a high score.
        TForgery{"WrappedTotal", [] {
                   TGameReport r = HonestGame({std::vector<int32_t>(24, 9 * 3600000), 5});
                   r.Played.Total = int32_t(uint32_t(uint64_t(TGameRules::ExactTotal(2, std::span<const int32_t>(r.Played.Times.data(), 24)))));
                   return r;
               }, GameCheckReason::NotPlayed},
        // Stages of exactly 24 hours score as 0 ms.
        TForgery{"DayLongStages", [] { return HonestGame({std::vector<int32_t>(24, 86400000), 6}); }, GameCheckReason::NotPlayed},
        TForgery{"OverlongGame", [] { return HonestGame({std::vector<int32_t>(24, 310000), 7}); }, GameCheckReason::NotPlayed},
        // More than every click at the human floors could score.
        TForgery{"EveryClickAtTheOldFloor", [] { return Forgery::Retimed(honestTwoLevels(), [](const TGameReport &, const TClick &, int) { return 100; }); },
               GameCheckReason::TotalBeyondRules},
        TForgery{"OuterClicksAtTheOldFloor", [] {
                   return Forgery::Retimed(honestTwoLevels(), [](const TGameReport &, const TClick &c, int n) {
                       return c.Square == 5 ? Forgery::jittered(n, 500, 300) : Forgery::jittered(n, 100, 20);
                   });
               }, GameCheckReason::TooFast},
        TForgery{"NoClickUnder150Ms", [] {
                   return Forgery::Retimed(honestTwoLevels(), [](const TGameReport &, const TClick &, int n) { return Forgery::jittered(n, 150, 100); });
               }, GameCheckReason::TooFast},
        TForgery{"ReturnsInNoTime", [] {
                   return Forgery::Retimed(honestTwoLevels(), [](const TGameReport &, const TClick &c, int n) {
                       return c.Square == 5 ? 0 : Forgery::jittered(n, 500, 300);
                   });
               }, GameCheckReason::TooFast},
        TForgery{"Metronome", [] { return Forgery::Retimed(honestTwoLevels(), [](const TGameReport &, const TClick &, int) { return 600; }); },
               GameCheckReason::Metronome},
        TForgery{"ReturnsOnAMetronome", [] {
                   return Forgery::Retimed(honestTwoLevels(), [](const TGameReport &, const TClick &c, int n) {
                       return c.Square == 5 ? 500 : Forgery::jittered(n, 550, 400);
                   });
               }, GameCheckReason::Metronome},
        TForgery{"PerfectCentres", [] {
                   TGameReport r = honestTwoLevels();
                   for (TClick &c : r.Clicks)
                       if (c.Hit)
                           c.Dx = c.Dy = 0;
                   return r;
               }, GameCheckReason::PerfectOffsets},
        TForgery{"OneOffsetEverywhere", [] {
                   TGameReport r = honestTwoLevels();
                   for (TClick &c : r.Clicks)
                       if (c.Hit) {
                           c.Dx = 3;
                           c.Dy = -2;
                       }
                   return r;
               }, GameCheckReason::PerfectOffsets},
        // Every move just above its own floor, with a spread: no single click is too fast, the
        // game as a whole is.
        TForgery{"FittsImpossibleThroughput", [] {
                   return Forgery::Retimed(honestTwoLevels(), [](const TGameReport &r, const TClick &c, int n) {
                       return int64_t(double(Forgery::floorOf(r, c)) * 1.15) + Forgery::jittered(n, 5, 40);
                   });
               }, GameCheckReason::Throughput}};
    return all;
}

