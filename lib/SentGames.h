#pragma once
// "Tazmo.snt": every game this install mailed with its signed record, one row each, so that the
// game's export, the league and the progress window speak of the same record: its finish (as
// the history writes it), the game's UUID, the generator's state at Start, its levels and total.
// A row is appended with one write; a damaged row is skipped, never the file.
#include "FileResult.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

struct TSentGame {
    QByteArray Finished;  // "2026-12-15T09:12:44+01:00"
    QString Uuid;         // lower case, without braces
    uint32_t Random = 0;
    int Levels = 1;
    int32_t Total = 0;
};

class TSentGames {
public:
    static constexpr const char *FileName = "Tazmo.snt";
    explicit TSentGames(const QString &folder) : folder(folder) {}

    TFileResult Append(const TSentGame &game) const;
    // The rows in the order they were sent; a file that is missing has none.
    std::vector<TSentGame> Read(TFileResult &result) const;
    // The sent game whose finish and total are these, if any (the last one sent).
    static const TSentGame *Find(const std::vector<TSentGame> &sent, const QByteArray &finished, int32_t total);

private:
    QString folder;
};
