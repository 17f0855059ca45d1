#pragma once
// Whether a game record is a whole, honest game by the game's own rules: its total recomputed
// with the game's scoring, its stage times against its clicks, every hit on the square the
// generator armed, and no click faster than a person can make it.
#include "GameReport.h"

#include <QString>
#include <optional>

// Why a record is refused: short, fixed texts, kept as they are for the refusal list.
namespace GameCheckReason {
inline constexpr char BadSignature[] = "signature does not verify";  // for the caller, who checks it first
inline constexpr char NotAGame[] = "not a whole game";
inline constexpr char Total[] = "total does not match the stage times";
inline constexpr char StageTime[] = "stage time does not match the clicks";
inline constexpr char TimeOrder[] = "clicks out of time order";
inline constexpr char OutsideStage[] = "click outside its stage";
inline constexpr char HitCount[] = "wrong number of hits in a stage";
inline constexpr char AfterEnd[] = "click after the end of the game";
inline constexpr char WrongSquare[] = "hit on a square that was not armed";
inline constexpr char TooFast[] = "click faster than a person can";
}

struct TCheckSettings {
    int MinReactionMs = 100;  // least time from the centre click to the click on the outer square
};

// Nothing when the record passes; otherwise the reason, for a refusal list.
std::optional<QString> CheckGame(const TGameReport &report, const TCheckSettings &settings = {});
