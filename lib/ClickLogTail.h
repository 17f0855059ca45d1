#pragma once
// Reading "Tazmo.clk" from its end: the progress window needs only the latest games of a log
// that grows by a few hundred rows a game, so it never reads the whole file.
#include "ClickLog.h"

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <utility>

// The clicks of the last `games` games of the log, oldest first (every game for a count of -1).
// No file reads as no games. A file that is no regular file, cannot be read or is no click log
// fails with the file error; a torn or damaged row is passed over.
std::vector<TGameClicks> ReadLatestClicks(const QString &fileName, int games);

// One row without its line end: the game's `finished` stamp and the click; nothing when the
// row is not a whole, valid click.
std::optional<std::pair<QByteArray, TClick>> ParseClickRow(QByteArrayView row);

// "Tazmo.clk" in the data folder.
QString ClickLogFileIn(const QString &dataFolder);
