#pragma once
// Every finished game with its clicks, for the player to take away: as JSON, an array of the
// score mail's game records, or as CSV, "Tazmo.his" and "Tazmo.clk" as they are.
#include "ClickLog.h"
#include "FileResult.h"
#include "GameReport.h"
#include "History.h"

#include <QString>
#include <optional>
#include <vector>

// What every exported record says of the program and the player.
struct TExportOwner {
    QString ProgramName;
    QString ProgramVersion;
    QString Nickname;
    QByteArray PublicKey;  // the install's key, 32 bytes; a record without it is no valid record
    QString KeyProblem;    // why there is no key, when there is none
};

enum class TExportFormat { Json, Csv };

// By the name's extension (.json or .csv, in any case); nothing for another.
std::optional<TExportFormat> ExportFormatOf(const QString &fileName);
// Where a CSV export puts the clicks: beside the games, "games.csv" -> "games-clicks.csv".
QString ClicksFileBeside(const QString &gamesFile);

// The record of each game, its clicks found by its `finished` stamp (none for a game from
// before the click log). The history keeps no game identifier, random state or signature: a
// game that was mailed (`sent`, from Tazmo.snt) is exported under the UUID and generator state
// it was mailed with; any other's `game` is made from the stamp, so a game exports the same each
// time, and its `random` is 0.
struct TSentGame;
TGameReport ExportReport(const TGameRecord &game, std::vector<TClick> clicks, const TExportOwner &owner,
                         const TSentGame *sent = nullptr);
std::vector<TGameReport> ExportReports(const std::vector<TGameRecord> &games, std::vector<TGameClicks> clickGames,
                                       const TExportOwner &owner);

// How much of the click log is read at a time: an export reads it in pieces, never whole, so
// that a log of any size exports.
constexpr qint64 ExportChunkBytes = qint64(4) * 1024 * 1024;

// Writes the export into `target`, replacing it whole by a new file renamed over it; the files
// are read first, and a failure (an unreadable history or click log, JSON without the owner's
// key, a target that cannot be written, a full disk) leaves the target as it was and is the
// answer: the file's message and its reason. Only a new name or a regular file is written: a
// link, a pipe, a device or a folder at the name is refused. CSV writes `target` and
// ClicksFileBeside(target). `games`: how many games were exported.
TFileResult ExportGames(const QString &dataFolder, const TExportOwner &owner, const QString &target, TExportFormat format,
                        int &games, qint64 chunkBytes = ExportChunkBytes);
// The same from a history already read, as the progress window holds it.
TFileResult ExportGames(THistory &history, const QString &dataFolder, const TExportOwner &owner, const QString &target,
                        TExportFormat format, int &games, qint64 chunkBytes = ExportChunkBytes);
