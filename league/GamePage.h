#pragma once
// A counted game's own page, the evidence for it: the stage times against the targets, the
// figures the game check judged it by against their limits, and a replay of its clicks on the
// playfield as the game armed it (the generator replayed from the record's `random` state),
// drawn in SVG and played by a small script inside the page, at real speed or step by step.
// Without script the page still shows the tables and the playfield.
#include "GameCheck.h"
#include "GameReport.h"
#include "LeagueDb.h"

#include <QByteArray>
#include <QString>
#include <vector>

// The page's name in the site: "game/<uuid>.html".
QString GamePagePath(const QString &uuid);

// The page of a counted game from its signed record (empty for a game filed before records were
// kept: the page then holds the stage times alone).
QByteArray GamePage(const TLeagueGame &game, const QByteArray &record, const TCheckSettings &settings);

// One figure the game check judges a game by, as the page shows it against its limit.
struct TCheckFigure {
    QString Name, Value, Limit;
    bool Within = true;
};

// The figures of the check for this game, each against its limit. A figure the check gains is
// added here, and its page shows it.
std::vector<TCheckFigure> CheckFigures(const TGameReport &report, const TCheckSettings &settings);

// Where every click of a game was, on the playfield, for the replay and its tests.
struct TReplayClick {
    TClick Click;
    int Armed = 0;         // the square armed when the click came (5 the centre, 0 none)
    int X = -1, Y = -1;    // on the playfield; -1 for a click on the playfield itself (no place kept)
};
std::vector<TReplayClick> ReplayClicks(const TGameReport &report);
