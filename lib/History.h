#pragma once
// The game history "Tazmo.his": one line per finished game, appended when the game ends,
// read only when the player asks for the progress window.
#include "Clock.h"
#include "FileResult.h"
#include "GameRules.h"
#include "LogFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One finished game as the history keeps it.
struct TGameRecord {
    static constexpr int StagesPerLevel = TGameRules::StagesPerLevel;
    static constexpr int StageCount = 2 * StagesPerLevel;
    static constexpr int32_t NoTime = -1;  // a stage of a level that was not played

    qint64 FinishedSecs = 0;  // seconds since 1970-01-01 UTC
    int32_t OffsetSecs = 0;   // the local time's offset from UTC when the game ended
    int32_t Levels = 1;
    int32_t Total = 0;
    // Stage times in milliseconds: level 1 stages 1 to 12, then level 2 stages 1 to 12.
    std::array<int32_t, StageCount> Times = filled(NoTime);

    // The finish as local date and time with its offset.
    QDateTime Finished() const;
    // The local date and time of a stamp, with the offset the system gives that moment.
    void SetFinished(const SYSTEMTIME &local);
    void SetFinished(const QDateTime &finished);
    // The finish exactly as "Tazmo.his" writes it ("2026-12-15T09:12:44+01:00"): the key that
    // joins a game's other rows to its history line.
    QByteArray FinishedText() const;
    // Takes the finish from such a text; false, and nothing changed, when it is none.
    bool SetFinishedText(QByteArrayView text);

    bool operator==(const TGameRecord &) const = default;

private:
    static constexpr std::array<int32_t, StageCount> filled(int32_t value)
    {
        std::array<int32_t, StageCount> a{};
        for (int32_t &v : a)
            v = value;
        return a;
    }
};

class THistorySummary;
class THistorySummaryFile;

class THistory {
    static QByteArray headerLine();  // Header's text

public:
    // Touches no file: the history is read when it is first needed.
    explicit THistory(const QString &Path);
    ~THistory();
    THistory(const THistory &) = delete;
    THistory &operator=(const THistory &) = delete;

    // The first line, without its line end. Inline, so that a part loaded later (Parts.h),
    // which carries its own copy of this class, finds it made and makes it no second time.
    static inline const QByteArray Header = headerLine();
    static QByteArray FormatLine(const TGameRecord &game);  // with its CR LF
    // A line without its line end; nothing when it is not a whole, valid game.
    static std::optional<TGameRecord> ParseLine(QByteArrayView line);

    // Appends one game with one write. Once the file failed to read, nothing is written; a file
    // found to be no history is marked so and reported (the first time only).
    TFileResult Append(const TGameRecord &game);
    // Reads every game the first time (Games() then holds them, appends included). A torn or
    // damaged line is passed over and counted. A file that cannot be read is reported the first
    // time and is never written by this object.
    TFileResult Load();
    // Summarises every game the first time (Summary() then holds it, appends included): from the
    // summary kept in the data folder and the lines appended since, or from the whole history
    // where that is missing, damaged or kept for another history; then keeps the summary anew.
    // Reports a history that cannot be read as Load does.
    TFileResult Summarise();

    QString FileName() const { return file.FileName(); }
    bool Loaded() const { return file.Loaded(); }
    bool Failed() const { return file.Failed(); }
    QString LoadError() const { return file.LoadError(); }
    int Skipped() const { return damagedBefore + file.Skipped(); }  // lines passed over by the last read
    const std::vector<TGameRecord> &Games() const { return games; }
    const THistorySummary &Summary() const;

private:
    void keepSummary(const THistorySummaryFile &kept, int damaged) const;

    QString folder;
    TLogFile file;
    std::vector<TGameRecord> games;
    bool wholeRead = false;
    std::unique_ptr<THistorySummary> summary;
    int damagedBefore = 0;  // lines passed over in the part of the history the kept summary covered
};
