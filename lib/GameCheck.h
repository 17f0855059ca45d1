#pragma once
// Whether a game record is a whole, honest game by the game's own rules: its total recomputed
// with the game's scoring, its stage times against its clicks, every hit on the square the
// generator armed, and no click faster than a person can make it.
#include "GameReport.h"

#include <QString>
#include <optional>

struct TCheckSettings {
    int MinReactionMs = 100;  // least time from the centre click to the click on the outer square
};

// Nothing when the record passes; otherwise the reason, for a refusal list.
std::optional<QString> CheckGame(const TGameReport &report, const TCheckSettings &settings = {});
