/*
 * Condenses the games, taken in the order they were played, into a summary that answers questions
 * about bests, medians and ranks without going back to each game, and keeps it on disk. Add feeds
 * sorted (value, games) lists, the latest stage times, the best games and runs of consecutive
 * games. Serialised and FromSerialised share one field order, and what is read back is handed out
 * only after its counts have been checked against each other. The file joins those bytes to a
 * cover, which ties them to a length and the identity of one history file, and adds a version and
 * a checksum.
 */
#include "HistorySummary.h"

#include "Log.h"
#include "RegularFile.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>
#include <limits>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {
// Written raw, without the length QDataStream puts before a QByteArray, so Read takes exactly this
// many bytes before it starts on the version.
const QByteArray Magic = "Tazmo history summary\n";
// Raised whenever what is kept changes shape; a file of a higher version is left alone.
constexpr quint32 FormatVersion = 2;
constexpr qint64 MaxSummaryBytes = qint64(64) * 1024 * 1024;
// How much of the history's first and last bytes tells one file from another.
constexpr qint64 SumSpan = 4096;
// Serves both the cover's sums and the payload's checksum, so with another algorithm here Read
// finds files already written to be damaged.
constexpr QCryptographicHash::Algorithm SumKind = QCryptographicHash::Blake2b_256;

// Stages count from 1 across both levels: with 12 stages a level, stage 13 is outside a one-level
// game and inside a two-level one.
bool inLevels(int levels, int stage)
{
    return stage <= levels * TGameRecord::StagesPerLevel;
}

// Fields go out in the order readGame takes them, with every stage time included, played or not,
// so each game has the same size.
void writeGame(QDataStream &out, const TGameRecord &game)
{
    out << qint64(game.FinishedSecs) << game.OffsetSecs << game.Levels << game.Total;
    for (int32_t t : game.Times)
        out << t;
}

bool readGame(QDataStream &in, TGameRecord &game)
{
    qint64 finished = 0;
    in >> finished >> game.OffsetSecs >> game.Levels >> game.Total;
    game.FinishedSecs = finished;
    for (int32_t &t : game.Times)
        in >> t;
    // Levels - 1 later indexes the lists kept for each number of levels, so a value out of range
    // has to stop here.
    if (game.Levels < 1 || game.Levels > TGameRules::MaxLevels)
        return false;
    // Refuses a played stage without a time and an unplayed one with a time. For Levels 1, stage 5
    // at -1 gives true == true and stage 13 at 40000 gives false == false, and both are refused.
    // Times below -1 are refused too.
    for (int s = 1; s <= TGameRecord::StageCount; ++s)
        if ((game.Times[size_t(s - 1)] == TGameRecord::NoTime) == inLevels(game.Levels, s)
            || game.Times[size_t(s - 1)] < TGameRecord::NoTime)
            return false;
    return in.status() == QDataStream::Ok;
}

// A count read from the file, refused when more entries of `size` bytes than the bytes left.
bool readCount(QDataStream &in, qint64 entryBytes, quint32 &count)
{
    in >> count;
    // The product is taken in 64 bits, so a damaged count such as 4000000000 cannot wrap round to
    // something small; it is refused before any memory is set aside for it.
    return in.status() == QDataStream::Ok && qint64(count) * entryBytes <= in.device()->bytesAvailable();
}

// A run of numbers as a count and their little-endian bytes: a million totals read at once.
template <typename T>
bool readValues(QDataStream &in, std::vector<T> &values)
{
    quint32 count = 0;
    if (!readCount(in, sizeof(T), count))
        return false;
    QByteArray raw(qsizetype(count) * qsizetype(sizeof(T)), Qt::Uninitialized);
    if (in.readRawData(raw.data(), int(raw.size())) != raw.size())
        return false;
    // Replaces whatever the vector held, which lets FromSerialised read one series after another
    // through the same vector.
    values.resize(count);
    if (count > 0)
        qFromLittleEndian<T>(raw.constData(), qsizetype(count), values.data());
    return true;
}

template <typename T>
void writeValues(QDataStream &out, const std::vector<T> &values)
{
    // The count is written even for an empty list, since readValues expects one. It goes out in
    // QDataStream's big-endian order, while the values after it are little-endian.
    out << quint32(values.size());
    QByteArray raw(qsizetype(values.size() * sizeof(T)), Qt::Uninitialized);
    if (values.empty())
        return;
    qToLittleEndian<T>(values.data(), qsizetype(values.size()), raw.data());
    out.writeRawData(raw.constData(), int(raw.size()));
}

// One more game with `value` in a list of (value, games) by value.
void count(std::vector<std::pair<int32_t, int32_t>> &counts, int32_t value)
{
    // Games held are at least 1, so (value, 0) sorts just before an entry of the same value and
    // the search lands on it. In {(10,1),(20,3)} the value 20 makes (20,4), and 15 goes in between
    // as (15,1).
    const auto at = std::lower_bound(counts.begin(), counts.end(), std::pair(value, 0));
    if (at != counts.end() && at->first == value)
        ++at->second;
    else
        counts.insert(at, {value, 1});
}

// A list of (value, games) by value, each value once and held by some game; their games.
std::optional<int> countedGames(const std::vector<std::pair<int32_t, int32_t>> &counts)
{
    // Summed in 64 bits, because the counts come from a file and could together pass the range of
    // int.
    qint64 games = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        // Strictly rising values are what the lookups rest on: GamesBelow stops at the first value
        // too high, and BestMs takes the first entry as the shortest time.
        if (counts[i].second <= 0 || (i > 0 && counts[i].first <= counts[i - 1].first))
            return std::nullopt;
        games += counts[i].second;
    }
    if (games > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(games);
}

// A list of (value, games) as a run of numbers, value then games.
bool readCounts(QDataStream &in, std::vector<std::pair<int32_t, int32_t>> &counts)
{
    std::vector<int32_t> flat;
    if (!readValues(in, flat) || flat.size() % 2 != 0)
        return false;
    // Entries are added to counts without clearing it, so it must come in empty, as the lists of a
    // newly made summary do.
    counts.reserve(flat.size() / 2);
    for (size_t e = 0; e < flat.size(); e += 2)
        counts.emplace_back(flat[e], flat[e + 1]);
    return true;
}

// Numbers per run in the flat form. It has to match the list in flattenRuns and the places read in
// unflattenRuns; a field added to one must be added to all three.
constexpr int RunFields = 7;

void flattenRuns(const std::vector<THistorySummary::TRun> &runs, std::vector<int32_t> &flat)
{
    flat.clear();
    flat.reserve(runs.size() * RunFields);
    for (const THistorySummary::TRun &r : runs)
        flat.insert(flat.end(), {r.Games, r.LowGame, r.Low, r.HighGame, r.High, r.FirstBestGame, r.FirstBest});
}

bool unflattenRuns(const std::vector<int32_t> &flat, std::vector<THistorySummary::TRun> &runs)
{
    if (flat.size() % RunFields != 0)
        return false;
    runs.clear();
    for (size_t i = 0; i < flat.size(); i += RunFields)
        runs.push_back({flat[i], flat[i + 1], flat[i + 2], flat[i + 3], flat[i + 4], flat[i + 5], flat[i + 6]});
    return true;
}

// A run's games lie in the games it covers, from `from` up to but not including `to`.
bool runInside(const THistorySummary::TRun &run, int from, int to)
{
    // The upper bound is left out: at run length 4, the run from 8 to 12 holds games 8, 9, 10 and
    // 11.
    const auto inside = [&](int32_t game) { return game >= from && game < to; };
    // A run without games must equal a newly made one, so no stray game number or total can hide
    // in it.
    if (run.Games == 0)
        return run == THistorySummary::TRun();
    // FirstBestGame is -1 when no game of the run beat the best total before it; otherwise that
    // game and its total must lie within the run's own bounds.
    return run.Games <= to - from && inside(run.LowGame) && inside(run.HighGame) && run.Low <= run.High
        && (run.FirstBestGame == -1 || (inside(run.FirstBestGame) && run.FirstBest >= run.Low && run.FirstBest <= run.High));
}

// An empty result means a failed seek or a short read. An empty range still gives a real hash, so
// a cover of a history with no bytes can be made.
QByteArray sumOf(QFile &file, qint64 from, qint64 to)
{
    if (!file.seek(from))
        return {};
    const QByteArray bytes = file.read(to - from);
    if (bytes.size() != to - from)
        return {};
    return QCryptographicHash::hash(bytes, SumKind);
}
}

const QString THistorySummaryFile::FileName = QStringLiteral("Tazmo.hsum");

THistorySummary THistorySummary::Of(const std::vector<TGameRecord> &games)
{
    THistorySummary summary;
    for (const TGameRecord &game : games)
        summary.Add(game);
    return summary;
}

// The run joined must hold later games than this one. Ties then stay with the earlier game: Low
// 500 at game 2 joined with Low 500 at game 5 keeps LowGame 2, and the first new best found is
// never replaced.
void THistorySummary::TRun::Join(const TRun &next)
{
    if (next.Games == 0)
        return;
    if (Games == 0) {
        *this = next;
        return;
    }
    Games += next.Games;
    if (next.Low < Low) {
        LowGame = next.LowGame;
        Low = next.Low;
    }
    if (next.High > High) {
        HighGame = next.HighGame;
        High = next.High;
    }
    if (FirstBestGame < 0) {
        FirstBestGame = next.FirstBestGame;
        FirstBest = next.FirstBest;
    }
}

void THistorySummary::halveRuns()
{
    for (std::vector<TRun> &series : runs) {
        // Rounded up so that an odd last run keeps a place of its own: 5 runs become 3, from runs
        // 0 and 1, 2 and 3, and 4 alone.
        std::vector<TRun> halved((series.size() + 1) / 2);
        for (size_t r = 0; r < series.size(); ++r)
            halved[r / 2].Join(series[r]);
        series = std::move(halved);
    }
    runLength *= 2;
}

// Games must come in the order they were played, since their place becomes their number. Levels is
// used as an index without a check, so it must already be within 1 to MaxLevels.
void THistorySummary::Add(const TGameRecord &game)
{
    if (games == 0)
        first = game;
    last = game;
    const int index = games++;
    // One halving is enough, because games arrive singly: the first number past the end is MaxRuns
    // * runLength, which at the doubled length falls in run MaxRuns / 2.
    if (index / runLength >= MaxRuns)
        halveRuns();
    const size_t run = size_t(index / runLength), level = size_t(game.Levels - 1);
    // Every series grows, also those of the levels not played, so that run r spans the same games
    // in all of them; consistentRuns insists on equal lengths.
    for (std::vector<TRun> &series : runs)
        series.resize(run + 1);
    TRun one{1, index, game.Total, index, game.Total};
    // Compared with the best before this game, so bestGame may only be updated further down. An
    // equal total is no new best.
    if (!bestGame[level] || game.Total > bestGame[level]->Total) {
        one.FirstBestGame = index;
        one.FirstBest = game.Total;
    }
    runs[level][run].Join(one);
    count(totalCounts[level], game.Total);
    for (int s = 0; s < StageCount; ++s) {
        const int32_t t = game.Times[size_t(s)];
        if (t == TGameRecord::NoTime)
            continue;
        count(timeCounts[size_t(s)], t);
        std::vector<int32_t> &latest = recent[size_t(s)];
        // The oldest time stands at the front and is dropped first, which leaves the times in
        // playing order.
        if (int(latest.size()) == RecentGames)
            latest.erase(latest.begin());
        latest.push_back(t);
    }
    ++levelGames[level];
    if (!bestGame[level] || game.Total > bestGame[level]->Total)
        bestGame[level] = game;
}

// Games with exactly this total are not counted: with {(100,2),(150,1),(200,4)} a total of 200
// gives 3.
int THistorySummary::GamesBelow(int levels, int32_t total) const
{
    int below = 0;
    for (const auto &[value, games] : totalCounts[size_t(levels - 1)]) {
        if (value >= total)
            break;
        below += games;
    }
    return below;
}

int THistorySummary::StageGames(int stage) const
{
    int games = 0;
    for (const auto &[time, count] : timeCounts[size_t(stage - 1)])
        games += count;
    return games;
}

int32_t THistorySummary::BestMs(int stage) const
{
    const TTimeCounts &counts = timeCounts[size_t(stage - 1)];
    return counts.empty() ? TGameRecord::NoTime : counts.begin()->first;
}

int32_t THistorySummary::EarlierBestMs(int stage) const
{
    const TTimeCounts &counts = timeCounts[size_t(stage - 1)];
    if (counts.empty())
        return TGameRecord::NoTime;
    // The last game's time taken out: the best stays unless the last game alone made it.
    const auto best = counts.begin();
    // With {(9000,1),(9500,2)} and a last time of 9000 the earlier best is 9500; with (9000,2) it
    // stays 9000. If the last game did not reach this stage, its time is NoTime, which matches no
    // kept time, and the best stands.
    if (best->first != last.Times[size_t(stage - 1)] || best->second > 1)
        return best->first;
    const auto next = std::next(best);
    return next == counts.end() ? TGameRecord::NoTime : next->first;
}

double THistorySummary::MedianMs(int stage) const
{
    const int games = StageGames(stage);
    if (games == 0)
        return 0;
    // The times at sorted places games/2 - 1 and games/2: the middle one of an odd count twice.
    const int upperAt = games / 2, lowerAt = games % 2 == 1 ? upperAt : upperAt - 1;
    double lower = 0, upper = 0;
    int seen = 0;
    // Each entry covers the sorted places from seen up to seen + count. For {(8000,2),(9000,2)}
    // the places wanted are 1 and 2: the first entry covers 0 and 1 and sets lower, the second
    // covers 2 and 3 and sets upper, giving 8500.
    for (const auto &[time, count] : timeCounts[size_t(stage - 1)]) {
        if (lowerAt >= seen && lowerAt < seen + count)
            lower = time;
        if (upperAt >= seen && upperAt < seen + count) {
            upper = time;
            // Stopping here is sound because lowerAt never exceeds upperAt, so lower has been set
            // by now.
            break;
        }
        seen += count;
    }
    return (lower + upper) / 2;
}

QByteArray THistorySummary::Serialised() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // A fixed stream version keeps the encoding the same whichever Qt the program runs with; the
    // reader sets the same one.
    out.setVersion(QDataStream::Qt_6_0);
    out << qint64(games);
    // An empty summary has no first or last game to write; the reader tells from the count of
    // games whether they follow.
    if (games > 0) {
        writeGame(out, first);
        writeGame(out, last);
    }
    out << qint32(runLength);
    std::vector<int32_t> flat;
    for (const std::vector<TRun> &series : runs) {
        flattenRuns(series, flat);
        writeValues(out, flat);
    }
    for (const TTimeCounts &counts : totalCounts) {
        std::vector<int32_t> flat;
        flat.reserve(2 * counts.size());
        for (const auto &[total, count] : counts)
            flat.insert(flat.end(), {total, count});
        writeValues(out, flat);
    }
    for (const TTimeCounts &counts : timeCounts) {
        std::vector<int32_t> flat;
        flat.reserve(2 * counts.size());
        for (const auto &[time, count] : counts)
            flat.insert(flat.end(), {time, count});
        writeValues(out, flat);
    }
    for (const std::vector<int32_t> &latest : recent)
        writeValues(out, latest);
    for (const std::optional<TGameRecord> &best : bestGame) {
        // A flag goes before each best game, because a number of levels never played has none.
        out << bool(best);
        if (best)
            writeGame(out, *best);
    }
    return bytes;
}

std::optional<THistorySummary> THistorySummary::FromSerialised(const QByteArray &bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    THistorySummary summary;
    qint64 games = 0;
    qint32 runLength = 0;
    in >> games;
    // The count is kept as an int, so a larger one is refused before it is narrowed.
    if (games < 0 || games > std::numeric_limits<int>::max()
        || (games > 0 && (!readGame(in, summary.first) || !readGame(in, summary.last))))
        return std::nullopt;
    in >> runLength;
    summary.games = int(games);
    summary.runLength = runLength;
    std::vector<int32_t> flat;
    for (std::vector<TRun> &series : summary.runs)
        if (!readValues(in, flat) || !unflattenRuns(flat, series))
            return std::nullopt;
    // The games of each number of levels are counted anew from their totals kept.
    for (size_t l = 0; l < summary.totalCounts.size(); ++l) {
        std::optional<int> counted;
        if (!readCounts(in, summary.totalCounts[l]) || !(counted = countedGames(summary.totalCounts[l])))
            return std::nullopt;
        summary.levelGames[l] = *counted;
    }
    for (TTimeCounts &counts : summary.timeCounts)
        if (!readCounts(in, counts))
            return std::nullopt;
    for (std::vector<int32_t> &latest : summary.recent)
        if (!readValues(in, latest))
            return std::nullopt;
    for (std::optional<TGameRecord> &best : summary.bestGame) {
        bool present = false;
        in >> present;
        if (present && !readGame(in, best.emplace()))
            return std::nullopt;
    }
    // Bytes left over are refused as well as missing ones. The cross-checks come last because they
    // need every field in place.
    if (in.status() != QDataStream::Ok || !in.atEnd() || !summary.consistent())
        return std::nullopt;
    return summary;
}

// Every count agrees with the games of each number of levels, so nothing read from the file
// can point outside what it holds.
bool THistorySummary::consistent() const
{
    if (qint64(levelGames[0]) + levelGames[1] != games || !consistentRuns())
        return false;
    for (int l = 1; l <= TGameRules::MaxLevels; ++l) {
        const std::optional<TGameRecord> &best = bestGame[size_t(l - 1)];
        const TTimeCounts &totals = totalCounts[size_t(l - 1)];
        // The order of the tests matters: once the first has passed, a best game means that some
        // game of these levels is counted, so the totals are not empty and back() may be called.
        // Its value is the highest total, which the best game must have.
        if (bool(best) != (levelGames[size_t(l - 1)] > 0) || (best && best->Levels != l)
            || (best && best->Total != totals.back().first))
            return false;
    }
    // The last game's total is among those of its levels.
    if (games > 0) {
        const TTimeCounts &totals = totalCounts[size_t(last.Levels - 1)];
        // Compares values only, so the 0 beside the total plays no part and the entry is found
        // whatever its games.
        if (!std::binary_search(totals.begin(), totals.end(), std::pair(last.Total, 0),
                                [](const auto &a, const auto &b) { return a.first < b.first; }))
            return false;
    }
    for (int s = 1; s <= StageCount; ++s) {
        int expected = 0;
        // A stage is expected once for every game whose levels reach it: with 30 one-level and 12
        // two-level games, stage 5 needs 42 times and stage 13 needs 12.
        for (int l = 1; l <= TGameRules::MaxLevels; ++l)
            expected += inLevels(l, s) ? levelGames[size_t(l - 1)] : 0;
        // Starting from -1 refuses negative times with the same test that demands rising ones.
        int games = 0, previous = -1;
        for (const auto &[time, count] : timeCounts[size_t(s - 1)]) {
            if (time <= previous || count <= 0 || count > expected)
                return false;
            games += count;
            previous = time;
        }
        if (games != expected || int(recent[size_t(s - 1)].size()) != std::min(expected, RecentGames))
            return false;
    }
    return true;
}

// As many runs as the games need at their length, which is the shortest that keeps them within
// MaxRuns; each run's games within it, and every game of each series in some run.
bool THistorySummary::consistentRuns() const
{
    // Add only ever doubles the length from its start, hence the power of two, and only when a
    // game no longer fits. Length 4 therefore needs more than 2 * MaxRuns games. The upper limit
    // keeps runLength * MaxRuns within int.
    if (runLength < 1 || runLength > std::numeric_limits<int>::max() / MaxRuns || (runLength & (runLength - 1)) != 0
        || (runLength > 1 && games <= runLength / 2 * MaxRuns))
        return false;
    // Rounded up for a last run that is not full: 10 games at length 4 need 3 runs, and no games
    // need none.
    const size_t count = size_t((qint64(games) + runLength - 1) / runLength);
    if (count > size_t(MaxRuns))
        return false;
    for (int l = 1; l <= TGameRules::MaxLevels; ++l) {
        const std::vector<TRun> &series = runs[size_t(l - 1)];
        if (series.size() != count)
            return false;
        qint64 counted = 0;
        for (size_t r = 0; r < series.size(); ++r) {
            const int from = int(r) * runLength;
            // The last run ends at the number of games, not at its full length: with 10 games at
            // length 4, run 2 covers only 8 and 9.
            if (!runInside(series[r], from, int(std::min<qint64>(games, qint64(from) + runLength))))
                return false;
            counted += series[r].Games;
        }
        if (counted != levelGames[size_t(l - 1)])
            return false;
    }
    return true;
}

std::optional<THistoryCover> THistoryCover::Of(const QString &historyFile, qint64 end)
{
    QFile file;
    // A history shorter than the covered length cannot be the one summarised, or has lost lines,
    // so it gets no cover.
    if (!TRegularFile::Open(historyFile, file).Ok() || file.size() < end)
        return std::nullopt;
    THistoryCover cover;
    cover.End = end;
#ifdef Q_OS_UNIX
    struct stat status {};
    // Asks about the open file rather than its path, so the identity belongs to the very file
    // whose bytes are summed below, even if the path is replaced meanwhile.
    if (::fstat(file.handle(), &status) != 0)
        return std::nullopt;
    cover.Device = quint64(status.st_dev);
    cover.Inode = quint64(status.st_ino);
#endif
    cover.HeadSum = sumOf(file, 0, std::min(end, SumSpan));
    // For an end of 10000 the sums cover bytes 0 to 4096 and 5904 to 10000; for an end of 3000
    // both cover the whole 3000.
    cover.TailSum = sumOf(file, std::max<qint64>(0, end - SumSpan), end);
    if (cover.HeadSum.isEmpty() || cover.TailSum.isEmpty())
        return std::nullopt;
    return cover;
}

// The name is joined on without a separator, so the path must bring its own at the end.
THistorySummaryFile::THistorySummaryFile(const QString &path) : fileName(path + FileName) {}

THistorySummaryFile::TState THistorySummaryFile::Read()
{
    const TRegularFile read = TRegularFile::Read(fileName, MaxSummaryBytes);
    if (!read.Ok()) {
        // An oversized file counts as damaged, not as unreadable; every refusal other than these
        // two becomes Unreadable.
        state = read.Refusal == TRegularFile::TRefusal::Missing ? TState::Missing
            : read.Refusal == TRegularFile::TRefusal::TooLarge ? TState::Damaged
                                                                : TState::Unreadable;
        return state;
    }
    // Set beforehand, so each early return below reports damage unless it names another state.
    state = TState::Damaged;
    QDataStream in(read.Bytes);
    in.setVersion(QDataStream::Qt_6_0);
    QByteArray magic(Magic.size(), '\0');
    quint32 version = 0;
    if (in.readRawData(magic.data(), int(magic.size())) != magic.size() || magic != Magic)
        return state;
    in >> version;
    // Decided before the rest is read, since a higher version may lay out what follows differently
    // and would otherwise pass for damaged.
    if (in.status() == QDataStream::Ok && version > FormatVersion)
        return state = TState::Newer;
    QByteArray payload, sum;
    in >> payload >> sum;
    // A lower version ends here as Damaged, for only the current layout can be read.
    if (version != FormatVersion || in.status() != QDataStream::Ok || !in.atEnd()
        || sum != QCryptographicHash::hash(payload, SumKind))
        return state;
    QDataStream fields(payload);
    fields.setVersion(QDataStream::Qt_6_0);
    qint32 damaged = 0;
    QByteArray summaryBytes;
    // Goes straight into the member cover, before the checks below, so cover may be used only when
    // Read returns TState::Read. The summary is replaced only on success.
    fields >> cover.End >> cover.Device >> cover.Inode >> cover.HeadSum >> cover.TailSum >> damaged >> summaryBytes;
    cover.Damaged = damaged;
    std::optional<THistorySummary> kept = THistorySummary::FromSerialised(summaryBytes);
    if (fields.status() != QDataStream::Ok || !fields.atEnd() || !kept || damaged < 0 || cover.End < 0)
        return state;
    summary = std::move(*kept);
    return state = TState::Read;
}

TFileResult THistorySummaryFile::Write(const THistoryCover &covered, const THistorySummary &kept) const
{
    QByteArray payload;
    {
        QDataStream fields(&payload, QIODevice::WriteOnly);
        fields.setVersion(QDataStream::Qt_6_0);
        fields << covered.End << covered.Device << covered.Inode << covered.HeadSum << covered.TailSum
               << qint32(covered.Damaged) << kept.Serialised();
    }
    QByteArray bytes = Magic;
    {
        // Append makes the stream start behind the magic text; with WriteOnly alone it would begin
        // at position 0 and write over it.
        QDataStream out(&bytes, QIODevice::WriteOnly | QIODevice::Append);
        out.setVersion(QDataStream::Qt_6_0);
        // The checksum covers the payload alone, and the version stands outside it, where Read can
        // judge it first.
        out << FormatVersion << payload << QCryptographicHash::hash(payload, SumKind);
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves the earlier summary as it was.
    QSaveFile file(fileName);
    // Access is narrowed to the owner before the first byte is written, so the contents are at no
    // moment open to others.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return TFileProblem{fileName, QStringLiteral("Cannot create file %1").arg(fileName), file.errorString()};
    if (file.write(bytes) != bytes.size() || !file.commit())
        return TFileProblem{fileName, QStringLiteral("Stream write error (%1)").arg(fileName), file.errorString()};
    return {};
}
