#pragma once
// Reading "Tazmo.clk" from its end: the progress window needs only the latest games of a log
// that grows by a few hundred rows a game, so it never reads the whole file.
#include "ClickLog.h"

#include <QString>
#include <vector>

// The clicks of the last `games` games of the log in the data folder, oldest first, rows read
// as TClickLog reads them. No file reads as no games. A file that is no regular file, cannot be
// read or is no click log fails with the file error; a torn or damaged row is passed over.
std::vector<TGameClicks> ReadLatestClicks(const QString &dataFolder, int games);
