#include "Errors.h"
#include "FakeClock.h"
#include "Tazmo_Lib.h"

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
