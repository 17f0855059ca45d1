#pragma once
// What the game reads from the published site: standings.json (each board's histogram of the
// players' best totals and its top ten, for all time and for this week, per number of levels)
// and the status of every game that reached the league, in small files by the first two hex
// digits of its UUID (games/3f.json), so that a game looks its own up without listing all.
// Nothing in them names anyone but by nickname.
#include "LeagueDb.h"
#include "Publish.h"

#include <QDateTime>
#include <vector>

// The standings and status files as of `now`, from the counted games and the other games the
// league heard of (`others`: refused or disputed, by UUID).
std::vector<TSiteFile> StandingsFiles(const std::vector<TLeagueGame> &games, const std::vector<TUuidStanding> &others,
                                      const QDateTime &now);
