#pragma once
#include "Clock.h"

#include <QString>

// Times one stage. Start and Stop stamp the local wall-clock time; the measured difference
// comes from the input events' own time stamps at both ends when both have one, otherwise from
// the steady clock at both ends, so a clock change during a stage does not enter it.
class TChrono {
public:
    explicit TChrono(TClock &clock = SystemClock()) : clock(&clock) {}

    // Start and Stop at the moment the program handles them, with no input event's stamp.
    QString Start();
    QString Stop();
    // Start and Stop at the moment given: the input event that opened or closed the stage.
    QString Start(const TInstant &at);
    QString Stop(const TInstant &at);
    TDateTime Elapsed() const;      // days; negative when the stop stamp lies before the start
    qint64 ElapsedMs() const;       // the same in whole milliseconds
    // Whether the last difference had to be taken on the steady clock (an end without an event stamp).
    bool TimedBySteadyClock() const { return SpanBetween(started, stopped).Steady; }
    QString ElapsedText();          // HH:MM:SS:mmm of the difference, empty when negative
    static QString PadNumber(quint16 Number, int Width);

    SYSTEMTIME StartTime;
    SYSTEMTIME StopTime;
    SYSTEMTIME DiffTime;
    quint16 Millisecond = 0;
    quint16 Second = 0;
    quint16 Minute = 0;
    quint16 Hour = 0;

private:
    QString stamp(SYSTEMTIME &into, TInstant &at, const TInstant &moment);
    QString wordFieldsText() const;

    TClock *clock;
    TInstant started;
    TInstant stopped;
};
