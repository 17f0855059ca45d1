#pragma once
// `tazmo-league ingest MAILDIR`: every pending mail read, checked, filed and marked seen.
#include "FileResult.h"
#include "Filing.h"

#include <QString>
#include <cstdio>

class TLeagueDb;

struct TIngestCounts {
    int Mails = 0, Counted = 0, Duplicate = 0, Unverified = 0, Refused = 0;
    int Disputed = 0;  // shown in the summary only when there are any
    int Gone = 0;  // taken by another ingest between listing and reading
    int Settling = 0;  // damaged but changed in the last minute: perhaps still being written
    QString Summary() const;
};

// Prints one line per mail to `out` and the summary; a progress line to `progress` when that
// is a terminal. The exit code: 0 when every mail was filed, 1 otherwise.
int Ingest(TLeagueDb &db, const QString &maildir, const TLeagueSettings &settings, FILE *out, FILE *progress,
           TIngestCounts &counts);

// Reads the mail at `path` and runs every check that needs no database on it, as ingest does.
// A failure, with the reason, when the file cannot be read (gone, unreadable).
TFileResult ReadMailFile(const QString &path, TFiling &filing, const TLeagueSettings &settings);
