#pragma once
// An honest game record for tests and benchmarks: the clicks of a player who closes every stage
// in the time given, each hit on the square the game's generator armed, as the game logs them.
// Within a stage the hits are paced like a person's: each move's share of the stage's time grows
// with its index of difficulty, an outer square's with a choice first, each with a spread, and
// the hits land spread over the squares.
#include "GameReport.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

struct THonestGame {
    std::vector<int32_t> StageTimes;  // 12 or 24, in ms; at least 400 ms a hit keeps every move human
    uint32_t Random = 0;              // the generator's state when Start was pressed
    int32_t LevelPauseMs = 1500;      // from the last hit of level 1 to the Yes to the level question
    bool Misses = true;               // a click on the playfield and one on an unarmed square in every stage
    QString Nickname = QStringLiteral("annp");
    QByteArray Finished = "2026-12-15T09:12:44+01:00";
};

// The record of that game: its total scored by the game's own rules, a new game UUID, and a
// public key of 32 zero bytes for the caller to replace.
TGameReport HonestGame(const THonestGame &game);
// Every stage of `levels` levels at its target time.
std::vector<int32_t> TargetTimes(int levels);
