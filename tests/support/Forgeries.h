#pragma once
// A forger's games, as a script makes them from one honest game's squares: each kind with the
// reason the game check gives when it refuses it. The records carry a public key of 32 zero
// bytes for the caller to replace before signing.
#include "GameReport.h"

#include <functional>
#include <vector>

struct TForgery {
    const char *Name;
    std::function<TGameReport()> Make;
    const char *Reason;  // the refusal's fixed text, before any figure
};

const std::vector<TForgery> &Forgeries();

namespace Forgery {
// The hits of `r` retimed: each gap(r, hit, n) after the hit before, then the stage times and
// the total that the clicks give.
TGameReport Retimed(TGameReport r, const std::function<int64_t(const TGameReport &, const TClick &, int)> &gap);
// The least time of the move to this hit of `r` from the hit before, by the check's floors.
int64_t floorOf(const TGameReport &r, const TClick &c);
}
