#include "Tazmo_Lib.h"

#include "Errors.h"

#include <cmath>

QString TChrono::PadNumber(quint16 Number, int Width)
{
    QString text = QString::number(Number);
    while (text.size() < Width)
        text.prepend(u'0');
    return text;
}

QString TChrono::wordFieldsText() const
{
    return PadNumber(Hour, 2) + u':' + PadNumber(Minute, 2) + u':' + PadNumber(Second, 2) + u':'
        + PadNumber(Millisecond, 3);
}

QString TChrono::stamp(SYSTEMTIME &into, qint64 &ticks)
{
    into = clock->LocalTime();
    ticks = clock->SteadyMilliseconds();
    Millisecond = into.wMilliseconds;
    Second = into.wSecond;
    Minute = into.wMinute;
    Hour = into.wHour;
    return wordFieldsText();
}

QString TChrono::Start()
{
    return stamp(StartTime, startTicks);
}

QString TChrono::Stop()
{
    return stamp(StopTime, stopTicks);
}

TDateTime TChrono::Elapsed() const
{
    // Both stamps must have been taken: a zero record is no valid date.
    SystemTimeToDateTime(StopTime);
    SystemTimeToDateTime(StartTime);
    // Measured on the steady clock, so a clock change or a midnight during a stage costs no time.
    return double(stopTicks - startTicks) / MSecsPerDay;
}

QString TChrono::ElapsedText()
{
    const TDateTime d = Elapsed();
    if (d < 0)
        return QString();
    const qint64 t = std::llround(d * MSecsPerDay);
    const qint64 days = t / 86400000;
    const qint64 r = t % 86400000;
    DecodeDayCount(days, DiffTime.wYear, DiffTime.wMonth, DiffTime.wDay);
    DiffTime.wHour = quint16(r / 3600000);
    DiffTime.wMinute = quint16((r / 60000) % 60);
    DiffTime.wSecond = quint16((r % 60000) / 1000);
    DiffTime.wMilliseconds = quint16(r % 1000);
    Millisecond = DiffTime.wMilliseconds;
    Second = DiffTime.wSecond;
    Minute = DiffTime.wMinute;
    Hour = DiffTime.wHour;
    return wordFieldsText();
}
