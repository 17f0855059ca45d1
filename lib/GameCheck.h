#pragma once
// Whether a game record is a whole game a person could have played by the game's own rules: its
// total recomputed in 64 bits, its stage times against its clicks and within the bounds of a
// played game, every hit on the square the generator armed, no move faster than the human
// floors, and the whole game's aimed moves within human motor limits (Fitts' law, ISO 9241-9).
// Every limit is named below; docs/league-checks.md gives each one's source and margin.
#include "GameReport.h"

#include <QString>
#include <optional>

// Why a record is refused. A refusal that names a figure starts with its fixed text and goes
// on after ": " with the figure and its limit.
namespace GameCheckReason {
inline constexpr char BadSignature[] = "signature does not verify";  // for the caller, who checks it first
inline constexpr char NotAGame[] = "not a whole game";
inline constexpr char NotPlayed[] = "not a played game";
inline constexpr char Total[] = "total does not match the stage times";
inline constexpr char TotalBeyondRules[] = "total beyond what the rules can give";
inline constexpr char StageTime[] = "stage time does not match the clicks";
inline constexpr char TimeOrder[] = "clicks out of time order";
inline constexpr char OutsideStage[] = "click outside its stage";
inline constexpr char HitCount[] = "wrong number of hits in a stage";
inline constexpr char AfterEnd[] = "click after the end of the game";
inline constexpr char WrongSquare[] = "hit on a square that was not armed";
inline constexpr char Placeless[] = "hit without its place on the square";
inline constexpr char OffSquare[] = "hit placed off its square";
inline constexpr char TooFast[] = "click faster than a person can";
inline constexpr char Throughput[] = "throughput above the human ceiling";
inline constexpr char PerfectOffsets[] = "clicks placed by a machine";
inline constexpr char Metronome[] = "move times of a metronome";
}

// The human limits the check holds a game to.
namespace HumanLimits {
// Longest stage and longest game a played game has; anything longer was left running or made up.
inline constexpr int64_t LongestStageMs = 10 * 60 * 1000;
inline constexpr int64_t LongestGameMs = 2 * 60 * 60 * 1000;
// Least time to see which of the four outer squares turned black and start moving: below the
// fastest simple reaction measured, so below every four-choice reaction.
inline constexpr int ChoiceReactionFloorMs = 100;
// One aimed move takes at least its index of difficulty over this rate: five times the best
// mean mouse throughput reported (4.9 bit/s).
inline constexpr double MoveCeilingBitsPerSecond = 25.0;
// A whole game's effective throughput: about two and a half times the best reported mean.
inline constexpr double ThroughputCeiling = 12.0;
// Spread of the hits about their mean place, in pixels; human spread is several pixels.
inline constexpr double OffsetSpreadFloorPx = 1.0;
// Spread of the move times of one kind (outer moves, returns) as interquartile range over
// 1.349 x median, in percent; even paced tapping stays above 2 %.
inline constexpr double MoveTimeSpreadFloorPercent = 1.0;
// ISO 9241-9: the effective width is 4.133 standard deviations of the hits along the move.
inline constexpr double EffectiveWidthFactor = 4.133;
}

struct TCheckSettings {
    int MinReactionMs = HumanLimits::ChoiceReactionFloorMs;  // floor of the choice before an outer move
    double ThroughputCeiling = HumanLimits::ThroughputCeiling;
};

// The figures of a whole game's aimed moves (each hit after the first of its level).
struct TGameFigures {
    int Moves = 0;
    double ThroughputBitsPerSecond = 0;   // sum of effective indexes of difficulty over sum of move times
    double MeanIdBits = 0;                // mean nominal index of difficulty
    double OffsetSpreadPx = 0;            // pooled standard deviation of the hits about each stage's mean
    double OuterSpreadPercent = 0;        // robust spread of the outer moves' times
    double ReturnSpreadPercent = 0;       // robust spread of the returns' times
};

// Nothing when the record passes; otherwise the reason, for a refusal list.
std::optional<QString> CheckGame(const TGameReport &report, const TCheckSettings &settings = {});
// Only the checks of the stage times and the total (no clicks): what a reader compares the
// mail's first line against. Nothing when they pass.
std::optional<QString> CheckTotal(const TGameRecord &played);
// The figures of a record that passed the checks up to the human floors.
TGameFigures MeasureGame(const TGameReport &report, const TCheckSettings &settings = {});

// The least time of a move of index of difficulty `idBits`, outer or back to the centre.
int64_t MoveFloorMs(double idBits, bool outer, const TCheckSettings &settings = {});
// The most a whole game of `levels` levels can score with every hit at the human floors.
int64_t MostTotal(int levels, const TCheckSettings &settings = {});
