#pragma once
// `tazmo-league disputes`: the maker's list of the games that came under more than one key, with
// every claiming mail's key, sender and arrival. It names senders, so it is printed for the
// maker and never published.
#include "LeagueDb.h"

#include <QString>
#include <vector>

QString DisputeReport(const std::vector<TDispute> &disputes);
