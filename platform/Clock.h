#pragma once
// The clock seam: the local wall-clock time with milliseconds (for the stamps the player sees)
// and a steady tick count (for measuring, immune to clock changes).
#include <QtGlobal>

#include <optional>

// The Windows date-and-time record: eight unsigned 16-bit fields in this order.
struct SYSTEMTIME {
    quint16 wYear = 0;
    quint16 wMonth = 0;
    quint16 wDayOfWeek = 0;
    quint16 wDay = 0;
    quint16 wHour = 0;
    quint16 wMinute = 0;
    quint16 wSecond = 0;
    quint16 wMilliseconds = 0;
};

class TClock {
public:
    virtual ~TClock() = default;
    virtual SYSTEMTIME LocalTime() = 0;
    virtual qint64 SteadyMilliseconds() = 0;
};

// The real clock of the machine.
TClock &SystemClock();

// One moment of play: the time stamp of the input event that made it, in the platform's own
// milliseconds, and the steady count read when the program handled it.
struct TInstant {
    std::optional<quint64> EventMs;  // none when no input event with a time stamp made it
    qint64 SteadyMs = 0;
};

// The time from one moment to another, never mixing clocks: the difference of the two event
// stamps when both moments have one, otherwise of the two steady counts (Steady set).
struct TSpan {
    qint64 Ms = 0;
    bool Steady = false;
};
TSpan SpanBetween(const TInstant &from, const TInstant &to);

// Date-time values: days since 30 December 1899, the time of day as the fraction.
using TDateTime = double;
constexpr double MSecsPerDay = 86400000.0;
// Fails with "Invalid argument to date encode" for a record that is no valid date and time.
TDateTime SystemTimeToDateTime(const SYSTEMTIME &stamp);
// The calendar date of a whole-day count (day 0 is 30 December 1899) into year, month, day.
void DecodeDayCount(qint64 days, quint16 &year, quint16 &month, quint16 &day);
