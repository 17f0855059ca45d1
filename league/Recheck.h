#pragma once
// `tazmo-league recheck MAILDIR`: every counted game's mail read again from the Maildir and put
// through this program's checks. A game that no longer passes leaves the ranking and is listed
// with its reason among the refused mails; nothing is deleted, neither the mail nor its game.
#include "Filing.h"

#include <QString>
#include <cstdio>

class TLeagueDb;

struct TRecheckCounts {
    int Games = 0, Passed = 0, Withdrawn = 0, Missing = 0;
    QString Summary() const;
};

// Prints a line for every game withdrawn ("withdrawn FILE: reason") or whose mail is not in
// the Maildir, then the summary. The exit code: 0 when every counted game was rechecked.
int Recheck(TLeagueDb &db, const QString &maildir, const TLeagueSettings &settings, FILE *out, TRecheckCounts &counts);
