#pragma once
// A clock the test sets and advances by hand. The wall clock and the steady count move
// together unless the test sets the wall clock on its own (a clock change).
#include "Clock.h"

#include <QDateTime>

class FakeClock : public TClock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 12, 15), QTime(9, 5, 3, 7)))
        : wall(start)
    {
    }

    SYSTEMTIME LocalTime() override
    {
        SYSTEMTIME s;
        s.wYear = quint16(wall.date().year());
        s.wMonth = quint16(wall.date().month());
        s.wDayOfWeek = quint16(wall.date().dayOfWeek() % 7);
        s.wDay = quint16(wall.date().day());
        s.wHour = quint16(wall.time().hour());
        s.wMinute = quint16(wall.time().minute());
        s.wSecond = quint16(wall.time().second());
        s.wMilliseconds = quint16(wall.time().msec());
        return s;
    }
    qint64 SteadyMilliseconds() override { return steady; }

    void Advance(qint64 ms)
    {
        wall = wall.addMSecs(ms);
        steady += ms;
    }
    // Sets the wall clock alone, as a user or a daylight-saving change would.
    void SetWallClock(const QDateTime &time) { wall = time; }
    // Moves the steady count alone (for cases where only the order of stamps matters).
    void SetSteady(qint64 ms) { steady = ms; }

private:
    QDateTime wall;
    qint64 steady = 1000000;
};
