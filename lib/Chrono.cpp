/*
 * Stamps the start and stop of a stage and turns the span between them into days, milliseconds or
 * text. Each stamp records the clock's local time for display and, separately, the instant used
 * for measuring, so the elapsed figures rest on the instants alone. The word fields Hour to
 * Millisecond are shared: stamping and ElapsedText both overwrite them before formatting.
 */
#include "Chrono.h"

#include "Errors.h"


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

QString TChrono::stamp(SYSTEMTIME &into, TInstant &at, const TInstant &moment)
{
    into = clock->LocalTime();
    at = moment;
    Millisecond = into.wMilliseconds;
    Second = into.wSecond;
    Minute = into.wMinute;
    Hour = into.wHour;
    return wordFieldsText();
}

QString TChrono::Start()
{
    return Start(TInstant{std::nullopt, clock->SteadyMilliseconds()});
}

QString TChrono::Stop()
{
    return Stop(TInstant{std::nullopt, clock->SteadyMilliseconds()});
}

QString TChrono::Start(const TInstant &at)
{
    return stamp(StartTime, started, at);
}

QString TChrono::Stop(const TInstant &at)
{
    return stamp(StopTime, stopped, at);
}

qint64 TChrono::ElapsedMs() const
{
    // Both stamps must have been taken: a zero record is no valid date.
    SystemTimeToDateTime(StopTime);
    SystemTimeToDateTime(StartTime);
    return SpanBetween(started, stopped).Ms;
}

TDateTime TChrono::Elapsed() const
{
    return double(ElapsedMs()) / MSecsPerDay;
}

QString TChrono::ElapsedText()
{
    const qint64 t = ElapsedMs();
    // A negative span returns before DiffTime and the word fields are touched, so they keep their
    // former values.
    if (t < 0)
        return QString();
    // Whole days go into DiffTime's date fields and not into the text: 90061001 ms gives 1 day and
    // "01:01:01:001".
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
