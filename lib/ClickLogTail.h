#pragma once
// Reading "Tazmo.clk" from its end: the progress window needs only the latest games of a log
// that grows by a few hundred rows a game, so it never reads the whole file.
#include "ClickLog.h"
#include "FileResult.h"

#include <QString>
#include <vector>

// The most of the log's end that is read, whatever the file holds: a game's rows take some
// 5 kB, a game clicked through wildly a few hundred; a file that holds no line end (or rows
// that are no game) over this span is not read to its start.
constexpr qint64 MaxClickTailBytes = qint64(8) * 1024 * 1024;

struct TClickTail {
    std::vector<TGameClicks> Games;  // oldest first
    qint64 BytesRead = 0;            // of the file, its header included
    // The span ended before the games asked for began in it: Games holds those whole within it.
    bool Cut = false;
    TFileResult Read;  // what went wrong; then Games is empty
};

// The clicks of the last `games` games of the log in the data folder, oldest first, rows read
// as TClickLog reads them, from no more than maxBytes of its end. No file reads as no games. A
// file that is no regular file, cannot be read or is no click log reads as no games, with the
// problem in Read; a torn or damaged row is passed over.
TClickTail ReadClickLogTail(const QString &dataFolder, int games, qint64 maxBytes = MaxClickTailBytes);
// The same games alone, into `clicks` (none when the log cannot be read).
TFileResult ReadLatestClicks(const QString &dataFolder, int games, std::vector<TGameClicks> &clicks);
