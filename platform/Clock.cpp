#include "Clock.h"

#include "Errors.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>

namespace {
const QDate epoch(1899, 12, 30);

class RealClock final : public TClock {
public:
    RealClock() { timer.start(); }
    SYSTEMTIME LocalTime() override
    {
        const QDateTime now = QDateTime::currentDateTime();
        const QDate d = now.date();
        const QTime t = now.time();
        SYSTEMTIME s;
        s.wYear = quint16(d.year());
        s.wMonth = quint16(d.month());
        s.wDayOfWeek = quint16(d.dayOfWeek() % 7);
        s.wDay = quint16(d.day());
        s.wHour = quint16(t.hour());
        s.wMinute = quint16(t.minute());
        s.wSecond = quint16(t.second());
        s.wMilliseconds = quint16(t.msec());
        return s;
    }
    qint64 SteadyMilliseconds() override { return timer.elapsed(); }

private:
    QElapsedTimer timer;
};
}

TClock &SystemClock()
{
    static RealClock clock;
    return clock;
}

TSpan SpanBetween(const TInstant &from, const TInstant &to)
{
    if (from.EventMs && to.EventMs) {
        // Modulo 2^32: the X server's and Wayland's stamps are 32-bit and wrap every 49.7 days.
        const quint32 ms = quint32(*to.EventMs - *from.EventMs);
        // A stamp that lies before its start is no instant of this stage: the steady count decides.
        if (ms < 0x80000000u)
            return {qint64(ms), false};
    }
    return {to.SteadyMs - from.SteadyMs, true};
}

TDateTime SystemTimeToDateTime(const SYSTEMTIME &s)
{
    const QDate date(s.wYear, s.wMonth, s.wDay);
    if (s.wYear < 1 || !date.isValid() || s.wHour > 23 || s.wMinute > 59 || s.wSecond > 59
        || s.wMilliseconds > 999)
        PlatformErrors::DateEncode();
    const double days = double(epoch.daysTo(date));
    const double ms = s.wHour * 3600000.0 + s.wMinute * 60000.0 + s.wSecond * 1000.0 + s.wMilliseconds;
    // Before the epoch the fraction counts away from zero, as the date-time format has it.
    return days >= 0 ? days + ms / MSecsPerDay : days - ms / MSecsPerDay;
}

void DecodeDayCount(qint64 days, quint16 &year, quint16 &month, quint16 &day)
{
    const QDate date = epoch.addDays(days);
    year = quint16(date.year());
    month = quint16(date.month());
    day = quint16(date.day());
}
