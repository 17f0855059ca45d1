#pragma once
// What the progress window needs of the whole history, folded in one game at a time: the
// totals in a bounded number of runs of games (lowest, highest, new bests) and how many games
// had each total, per stage how many games took each time and the latest times.
// Kept in "Tazmo.hsum" beside the history with the part of "Tazmo.his" it covers, so opening
// the window reads only the games played since it was last written.
#include "FileResult.h"
#include "History.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <utility>
#include <optional>
#include <vector>

class THistorySummary {
public:
    static constexpr int StageCount = TGameRecord::StageCount;
    // How many of each stage's latest times are kept: the spread looks at what the player does now.
    static constexpr int RecentGames = 20;

    static THistorySummary Of(const std::vector<TGameRecord> &games);
    void Add(const TGameRecord &game);

    // The games of a series (of one number of levels) in a run of consecutive games of the
    // history: how many, the first with the lowest and the first with the highest total, and the
    // first that beat every earlier game of the series (its best so far), by game index from 0.
    struct TRun {
        int32_t Games = 0;
        int32_t LowGame = -1, Low = 0;
        int32_t HighGame = -1, High = 0;
        int32_t FirstBestGame = -1, FirstBest = 0;

        bool operator==(const TRun &) const = default;
        // This run followed by the next one.
        void Join(const TRun &next);
    };
    // At most this many runs are kept; past it, each two neighbours become one and the runs
    // to come twice as long. Whatever the history's length, the totals chart draws from them.
    static constexpr int MaxRuns = 2048;

    int Games() const { return games; }
    // Of a summary with games only.
    const TGameRecord &First() const { return first; }
    const TGameRecord &Last() const { return last; }
    // Consecutive runs of RunLength() games each (the last maybe shorter), from the first game,
    // one list per number of levels; a run with no game of that series has Games 0.
    int RunLength() const { return runLength; }
    const std::vector<TRun> &Runs(int levels) const { return runs[size_t(levels - 1)]; }
    // The games of these levels (the last one too) whose total is below `total`.
    int GamesBelow(int levels, int32_t total) const;
    // Stages numbered 1 to 24 as in the history; NoTime where no game (or no earlier one) played it.
    int StageGames(int stage) const;
    int32_t BestMs(int stage) const;
    int32_t EarlierBestMs(int stage) const;  // over every game but the last
    double MedianMs(int stage) const;        // of an even count, the mean of the middle two
    const std::vector<int32_t> &RecentMs(int stage) const { return recent[size_t(stage - 1)]; }  // oldest first
    int GamesOf(int levels) const { return levelGames[size_t(levels - 1)]; }
    // The first game of these levels with their highest total; none before one was played.
    const std::optional<TGameRecord> &BestGame(int levels) const { return bestGame[size_t(levels - 1)]; }

    QByteArray Serialised() const;
    // Nothing when the bytes are not a whole, consistent summary.
    static std::optional<THistorySummary> FromSerialised(const QByteArray &bytes);

    bool operator==(const THistorySummary &) const = default;

private:
    bool consistent() const;
    bool consistentRuns() const;

    void halveRuns();

    int games = 0;
    TGameRecord first, last;
    int runLength = 1;
    std::array<std::vector<TRun>, TGameRules::MaxLevels> runs;
    // (value, games that had it) by value: as many entries as distinct values.
    using TTimeCounts = std::vector<std::pair<int32_t, int32_t>>;
    // Per number of levels, the totals of its games.
    std::array<TTimeCounts, TGameRules::MaxLevels> totalCounts;
    // Per stage, the times of the games that played it.
    std::array<TTimeCounts, StageCount> timeCounts;
    std::array<std::vector<int32_t>, StageCount> recent;
    std::array<int, TGameRules::MaxLevels> levelGames{};
    std::array<std::optional<TGameRecord>, TGameRules::MaxLevels> bestGame;
};

// The part of "Tazmo.his" a stored summary covers: up to the end of its last whole line, told
// apart from another file by the file's identity and checksums of its first and last bytes.
struct THistoryCover {
    qint64 End = 0;
    quint64 Device = 0;
    quint64 Inode = 0;
    QByteArray HeadSum;
    QByteArray TailSum;
    int Damaged = 0;  // lines of that part passed over

    bool operator==(const THistoryCover &) const = default;
    THistoryCover WithDamaged(int damaged) const
    {
        THistoryCover cover = *this;
        cover.Damaged = damaged;
        return cover;
    }
    // The history as it stands now, up to `end`; nothing when it cannot be read.
    static std::optional<THistoryCover> Of(const QString &historyFile, qint64 end);
};

// "Tazmo.hsum": read whole, replaced whole (a temporary file renamed over it, owner only).
class THistorySummaryFile {
public:
    static const QString FileName;
    enum class TState {
        Missing,
        Read,
        Damaged,    // not a summary, or a damaged one: made anew from the history
        Newer,      // written by a later version of the program: left as it is
        Unreadable  // not a regular file, or not to be read: left as it is
    };

    explicit THistorySummaryFile(const QString &path);

    TState Read();
    TState State() const { return state; }
    const THistoryCover &Cover() const { return cover; }
    THistorySummary &Summary() { return summary; }

    // Only a missing, read or damaged file is replaced.
    bool Writable() const { return state == TState::Missing || state == TState::Read || state == TState::Damaged; }
    TFileResult Write(const THistoryCover &cover, const THistorySummary &summary) const;

private:
    QString fileName;
    TState state = TState::Missing;
    THistoryCover cover;
    THistorySummary summary;
};
