#pragma once
// The rules of a game, with no widgets: the stage table (target, square size, colour), how many
// cycles close a stage, and the scoring. The main window plays by them; the progress window, the
// history, the game record and the league read them, so a rule is written once.
#include <QPoint>
#include <QString>
#include <array>
#include <cstdint>
#include <span>

struct TStageRule {
    int32_t TargetMs;
    uint32_t Rgb;  // 24-bit colour of the outer squares, 0xRRGGBB
};

class TGameRules {
public:
    static constexpr int StagesPerLevel = 12;
    static constexpr int MaxLevels = 2;
    static constexpr int MaxStages = StagesPerLevel * MaxLevels;
    // Cycles of two clicks (centre, then outer square) that close a stage. The very first stage
    // of a game closes after three: the arming by Start counts as its first cycle.
    static constexpr int FirstStageCycles = 3;
    static constexpr int StageCycles = 4;

    static const std::array<TStageRule, StagesPerLevel> Stages;

    // stage: 1..12 within its level, or 13..24 for level 2 (both levels share the table).
    static const TStageRule &Stage(int stage);
    static int StageOfLevel(int stage) { return (stage - 1) % StagesPerLevel + 1; }
    static int32_t TargetMs(int stage) { return Stage(stage).TargetMs; }
    // The target as the score column shows it: "MM:SS:mmm".
    static QString TargetText(int stage);
    // Squares shrink by 4 pixels a stage, from 60 to 16.
    static int SquareSize(int stage) { return 60 - 4 * (StageOfLevel(stage) - 1); }
    // Where square 1..5 (5 the centre) has its centre on the playfield in a level, in pixels: the
    // squares shrink about their centres, so these hold for every stage of the level.
    static QPoint SquareCentre(int level, int square);
    // The playfield's side in pixels, and the left and top of squares 1 to 5 (5 the centre) on
    // it as each level opens. Every stage moves a square 2 pixels right and down while it shrinks
    // by 4, so its centre stays where it is.
    static constexpr int FieldSize = 321;
    struct TPlace {
        int Left, Top;
    };
    static constexpr std::array<TPlace, 5> Placing1 = {{{128, 16}, {16, 128}, {128, 240}, {240, 128}, {128, 128}}};
    static constexpr std::array<TPlace, 5> Placing2 = {{{240, 16}, {16, 240}, {144, 240}, {240, 144}, {16, 16}}};
    static const TPlace &Placing(int level, int square) { return (level == 2 ? Placing2 : Placing1)[size_t(square - 1)]; }

    static int CyclesInStage(int level, int stage) { return level == 1 && stage == 1 ? FirstStageCycles : StageCycles; }
    // Clicks on armed squares that make the stage: two per cycle the player plays.
    static int HitsInStage(int level, int stage) { return 2 * CyclesInStage(level, stage); }

    // Packed time of a duration in milliseconds: hours x 10,000,000 + minutes x 100,000 +
    // seconds x 1,000 + ms, of its magnitude, whole days dropped.
    static int32_t Packed(int64_t ms);
    // What one completed cycle adds: stage x level x the clicks made in the stage so far.
    static int32_t ClickScore(int stage, int level, int clicks) { return stage * level * clicks; }
    // What all the cycles of a whole stage add.
    static int32_t StageClickScore(int level, int stage);
    // What closing a stage adds: its target as shown less the measured time, both packed.
    static int32_t TimeScore(int stage, int64_t elapsedMs) { return Packed(TargetMs(stage)) - Packed(elapsedMs); }
    // The longest stage the stopwatch tells apart: its time text holds hours up to 23.
    static constexpr int64_t StopwatchRangeMs = 86399999;
    // The total of a whole game of `levels` levels from its stage times (12 or 24 of them, level 1
    // first), computed in 64 bits: it never wraps.
    static int64_t ExactTotal(int levels, std::span<const int32_t> stageTimes);
    // The same total held within signed 32 bits, as the score panel and the files keep it.
    static int32_t Total(int levels, std::span<const int32_t> stageTimes) { return Clamp32(ExactTotal(levels, stageTimes)); }
    // A 64-bit score held at the nearest end of the signed 32-bit range.
    static int32_t Clamp32(int64_t value);
    // Signed 32-bit addition of small amounts (click scores): wraps instead of overflowing.
    static int32_t Add(int32_t total, int32_t amount) { return int32_t(uint32_t(total) + uint32_t(amount)); }
};
