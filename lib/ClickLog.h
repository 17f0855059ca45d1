#pragma once
// The click log "Tazmo.clk": every click of every finished game, appended when the game ends,
// beside its "Tazmo.his" row (the `finished` column joins the two files).
#include "History.h"
#include "LogFile.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// One click of a game.
struct TClick {
    int32_t Level = 1;
    int32_t Stage = 1;   // 1..12 within its level
    int64_t Ms = 0;      // milliseconds since Start's event
    int32_t Square = 0;  // 1..5 (5 the centre), 0 for the playfield outside the squares
    bool Hit = false;    // on the armed square, and counted
    std::optional<int32_t> Dx;  // pointer offset from the clicked square's centre, in pixels;
    std::optional<int32_t> Dy;  // none for the playfield
    bool operator==(const TClick &) const = default;
};

// The clicks of one finished game, as the log keeps them.
struct TGameClicks {
    QByteArray Finished;  // the game's `finished` stamp, exactly as in "Tazmo.his"
    std::vector<TClick> Clicks;
};

class TClickLog {
public:
    // Touches no file: the log is read when it is first needed.
    explicit TClickLog(const QString &Path);
    TClickLog(const TClickLog &) = delete;
    TClickLog &operator=(const TClickLog &) = delete;

    // Without its line end; inline for the parts loaded later, as THistory::Header.
    static inline const QByteArray Header = "finished,level,stage,ms,square,hit,dx,dy";
    // The rows of one game, each with its CR LF.
    static QByteArray FormatRows(const TGameRecord &game, const std::vector<TClick> &clicks);
    // One row without its line end: its click, and its game's `finished` stamp viewing into
    // `row`; nothing when the row is not a whole, valid click.
    static std::optional<TClick> ParseRow(QByteArrayView row, QByteArrayView &finished);

    // Appends the game's rows with one write. Once the file failed to read, nothing is written;
    // a failure is reported the first time only.
    TFileResult Append(const TGameRecord &game, const std::vector<TClick> &clicks);
    // Reads every game's clicks the first time (Games() then holds them, in file order, appends
    // included). A torn last line is passed over. A file that cannot be read is reported the
    // first time and is never written by this object.
    TFileResult Load();

    QString FileName() const { return file.FileName(); }
    bool Loaded() const { return file.Loaded(); }
    bool Failed() const { return file.Failed(); }
    QString LoadError() const { return file.LoadError(); }
    int Skipped() const { return file.Skipped(); }  // rows passed over by the last read
    const std::vector<TGameClicks> &Games() const { return games; }

private:
    TLogFile file;
    std::vector<TGameClicks> games;
};
