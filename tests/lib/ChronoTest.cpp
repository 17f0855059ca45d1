#include "Errors.h"
#include "FakeClock.h"
#include "Chrono.h"

#include <gtest/gtest.h>

namespace {
constexpr double msToDays(double ms) { return ms / 86400000.0; }

QDateTime at(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

TEST(Chrono, StartAndStopReturnTheStampAsTimeText)
{
    FakeClock clock(at(2026, 12, 15, 9, 5, 3, 7));
    TChrono chrono(clock);
    EXPECT_EQ(chrono.Start(), "09:05:03:007");
    clock.Advance(3600 * 1000 + 1);
    EXPECT_EQ(chrono.Stop(), "10:05:03:008");
    EXPECT_EQ(chrono.Hour, 10);
    EXPECT_EQ(chrono.StopTime.wYear, 2026);
}

struct ElapsedCase {
    const char *name;
    QDateTime start;
    qint64 durationMs;
    const char *text;
};

class ChronoElapsed : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ChronoElapsed, MeasuresTheDifferenceAndFormatsItsTimeOfDay)
{
    const ElapsedCase &c = GetParam();
    FakeClock clock(c.start);
    TChrono chrono(clock);
    chrono.Start();
    clock.Advance(c.durationMs);
    chrono.Stop();
    EXPECT_DOUBLE_EQ(chrono.Elapsed(), msToDays(double(c.durationMs)));
    EXPECT_EQ(chrono.ElapsedText(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChronoElapsed,
    ::testing::Values(
        ElapsedCase{"SameMillisecond", at(2026, 12, 15, 9, 0, 0, 0), 0, "00:00:00:000"},
        ElapsedCase{"OverMidnight", at(2026, 12, 15, 23, 59, 59, 900), 200, "00:00:00:200"},
        ElapsedCase{"OneStage", at(2026, 3, 1, 12, 0, 0, 0), 7089, "00:00:07:089"},
        ElapsedCase{"OverADayWraps", at(2026, 1, 1, 0, 0, 0, 0), (25 * 3600 + 3 * 60 + 4) * 1000LL + 5,
                    "01:03:04:005"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Chrono, AClockChangeDuringAStageDoesNotEnterTheMeasure)
{
    FakeClock clock(at(2026, 10, 25, 2, 59, 58, 0));
    TChrono chrono(clock);
    chrono.Start();
    clock.Advance(4000);
    // Daylight saving ends: the wall clock goes back one hour in the middle of the stage.
    clock.SetWallClock(at(2026, 10, 25, 2, 0, 2, 0));
    chrono.Stop();
    EXPECT_DOUBLE_EQ(chrono.Elapsed(), msToDays(4000));
    EXPECT_EQ(chrono.ElapsedText(), "00:00:04:000");
}

TEST(Chrono, StopBeforeStartGivesANegativeDifferenceAndNoText)
{
    FakeClock clock(at(2026, 12, 15, 10, 0, 0, 0));
    TChrono chrono(clock);
    chrono.Stop();
    clock.Advance(1500);
    chrono.Start();
    clock.Advance(100);
    chrono.Stop();
    clock.Advance(100);
    chrono.Start();  // the stop stamp now lies before the start stamp
    const quint16 hour = chrono.Hour;
    EXPECT_DOUBLE_EQ(chrono.Elapsed(), msToDays(-100));
    EXPECT_EQ(chrono.ElapsedText(), "");
    EXPECT_EQ(chrono.Hour, hour);
}

TEST(Chrono, ReadingTheDifferenceBeforeBothStampsFails)
{
    FakeClock clock;
    TChrono chrono(clock);
    chrono.Start();
    try {
        chrono.Elapsed();
        FAIL() << "measured without a stop stamp";
    } catch (const EPlatformError &e) {
        EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
}

TEST(Chrono, PadNumber)
{
    EXPECT_EQ(TChrono::PadNumber(7, 3), "007");
    EXPECT_EQ(TChrono::PadNumber(0, 2), "00");
    EXPECT_EQ(TChrono::PadNumber(1234, 2), "1234");
    EXPECT_EQ(TChrono::PadNumber(65535, 0), "65535");
}
}

namespace {
// The two ends of a stage: event stamps (none where the end had no input event) and the
// steady counts read when the program handled them.
struct SpanCase {
    const char *name;
    TInstant from, to;
    qint64 ms;
    bool steady;
};

class ChronoBetweenEvents : public ::testing::TestWithParam<SpanCase> {};

TEST_P(ChronoBetweenEvents, TakesBothEndsFromOneClock)
{
    const SpanCase &c = GetParam();
    FakeClock clock;
    TChrono chrono(clock);
    chrono.Start(c.from);
    clock.Advance(123456);  // the wall clock moves on; it never enters the measure
    chrono.Stop(c.to);
    EXPECT_EQ(chrono.ElapsedMs(), c.ms);
    EXPECT_DOUBLE_EQ(chrono.Elapsed(), msToDays(double(c.ms)));
    EXPECT_EQ(chrono.TimedBySteadyClock(), c.steady);
}

constexpr quint64 Wrap = quint64(1) << 32;

INSTANTIATE_TEST_SUITE_P(
    Cases, ChronoBetweenEvents,
    ::testing::Values(
        // The steady counts disagree with the stamps: only the stamps count.
        SpanCase{"BothStamped", {5000000, 10}, {5007089, 99999}, 7089, false},
        SpanCase{"AcrossTheWrap", {Wrap - 2500, 10}, {4589, 20}, 7089, false},
        SpanCase{"SixtyFourBitStamps", {(quint64(1) << 40) + 1, 0}, {(quint64(1) << 40) + 9001, 1}, 9000, false},
        // An end without a stamp: the steady clock at both ends, never a stamp with a count.
        SpanCase{"StartWithoutStamp", {std::nullopt, 2000}, {5007089, 6300}, 4300, true},
        SpanCase{"StopWithoutStamp", {5000000, 2000}, {std::nullopt, 6300}, 4300, true},
        // A stop stamp before its start is no moment of this stage.
        SpanCase{"StopStampBeforeStart", {5000000, 2000}, {4999000, 6300}, 4300, true}),
    [](const auto &info) { return std::string(info.param.name); });
}
