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

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {
const QByteArray Magic = "Tazmo history summary\n";
// Raised whenever what is kept changes shape; a file of a higher version is left alone.
constexpr quint32 FormatVersion = 1;
constexpr qint64 MaxSummaryBytes = qint64(64) * 1024 * 1024;
// How much of the history's first and last bytes tells one file from another.
constexpr qint64 SumSpan = 4096;
constexpr QCryptographicHash::Algorithm SumKind = QCryptographicHash::Blake2b_256;

bool inLevels(int levels, int stage)
{
    return stage <= levels * TGameRecord::StagesPerLevel;
}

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
    if (game.Levels < 1 || game.Levels > TGameRules::MaxLevels)
        return false;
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
    values.resize(count);
    if (count > 0)
        qFromLittleEndian<T>(raw.constData(), qsizetype(count), values.data());
    return true;
}

template <typename T>
void writeValues(QDataStream &out, const std::vector<T> &values)
{
    out << quint32(values.size());
    QByteArray raw(qsizetype(values.size() * sizeof(T)), Qt::Uninitialized);
    if (values.empty())
        return;
    qToLittleEndian<T>(values.data(), qsizetype(values.size()), raw.data());
    out.writeRawData(raw.constData(), int(raw.size()));
}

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

void THistorySummary::Add(const TGameRecord &game)
{
    if (totals.empty())
        first = game;
    last = game;
    totals.push_back(game.Total);
    levels.push_back(uint8_t(game.Levels));
    for (int s = 0; s < StageCount; ++s) {
        const int32_t t = game.Times[size_t(s)];
        if (t == TGameRecord::NoTime)
            continue;
        TTimeCounts &counts = timeCounts[size_t(s)];
        const auto at = std::lower_bound(counts.begin(), counts.end(), std::pair(t, 0));
        if (at != counts.end() && at->first == t)
            ++at->second;
        else
            counts.insert(at, {t, 1});
        std::vector<int32_t> &latest = recent[size_t(s)];
        if (int(latest.size()) == RecentGames)
            latest.erase(latest.begin());
        latest.push_back(t);
    }
    const size_t level = size_t(game.Levels - 1);
    ++levelGames[level];
    if (!bestGame[level] || game.Total > bestGame[level]->Total)
        bestGame[level] = game;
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
    for (const auto &[time, count] : timeCounts[size_t(stage - 1)]) {
        if (lowerAt >= seen && lowerAt < seen + count)
            lower = time;
        if (upperAt >= seen && upperAt < seen + count) {
            upper = time;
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
    out.setVersion(QDataStream::Qt_6_0);
    out << qint64(totals.size());
    if (!totals.empty()) {
        writeGame(out, first);
        writeGame(out, last);
    }
    writeValues(out, totals);
    writeValues(out, levels);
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
    in >> games;
    if (games < 0 || (games > 0 && (!readGame(in, summary.first) || !readGame(in, summary.last)))
        || !readValues(in, summary.totals) || !readValues(in, summary.levels) || qint64(summary.totals.size()) != games)
        return std::nullopt;
    std::vector<int32_t> flat;
    for (TTimeCounts &counts : summary.timeCounts) {
        if (!readValues(in, flat) || flat.size() % 2 != 0)
            return std::nullopt;
        counts.reserve(flat.size() / 2);
        for (size_t e = 0; e < flat.size(); e += 2)
            counts.emplace_back(flat[e], flat[e + 1]);
    }
    for (std::vector<int32_t> &latest : summary.recent)
        if (!readValues(in, latest))
            return std::nullopt;
    for (std::optional<TGameRecord> &best : summary.bestGame) {
        bool present = false;
        in >> present;
        if (present && !readGame(in, best.emplace()))
            return std::nullopt;
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    // The games of each number of levels are counted anew from the levels kept.
    for (uint8_t l : summary.levels) {
        if (l < 1 || l > TGameRules::MaxLevels)
            return std::nullopt;
        ++summary.levelGames[l - 1];
    }
    if (!summary.consistent())
        return std::nullopt;
    return summary;
}

// Every count agrees with the games of each number of levels, so nothing read from the file
// can point outside what it holds.
bool THistorySummary::consistent() const
{
    if (levels.size() != totals.size() || (!totals.empty() && last.Total != totals.back()))
        return false;
    for (int l = 1; l <= TGameRules::MaxLevels; ++l) {
        const std::optional<TGameRecord> &best = bestGame[size_t(l - 1)];
        if (bool(best) != (levelGames[size_t(l - 1)] > 0) || (best && best->Levels != l))
            return false;
    }
    for (int s = 1; s <= StageCount; ++s) {
        int expected = 0;
        for (int l = 1; l <= TGameRules::MaxLevels; ++l)
            expected += inLevels(l, s) ? levelGames[size_t(l - 1)] : 0;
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

std::optional<THistoryCover> THistoryCover::Of(const QString &historyFile, qint64 end)
{
    QFile file;
    if (!TRegularFile::Open(historyFile, file).Ok() || file.size() < end)
        return std::nullopt;
    THistoryCover cover;
    cover.End = end;
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::fstat(file.handle(), &status) != 0)
        return std::nullopt;
    cover.Device = quint64(status.st_dev);
    cover.Inode = quint64(status.st_ino);
#endif
    cover.HeadSum = sumOf(file, 0, std::min(end, SumSpan));
    cover.TailSum = sumOf(file, std::max<qint64>(0, end - SumSpan), end);
    if (cover.HeadSum.isEmpty() || cover.TailSum.isEmpty())
        return std::nullopt;
    return cover;
}

THistorySummaryFile::THistorySummaryFile(const QString &path) : fileName(path + FileName) {}

THistorySummaryFile::TState THistorySummaryFile::Read()
{
    const TRegularFile read = TRegularFile::Read(fileName, MaxSummaryBytes);
    if (!read.Ok()) {
        state = read.Refusal == TRegularFile::TRefusal::Missing ? TState::Missing
            : read.Refusal == TRegularFile::TRefusal::TooLarge ? TState::Damaged
                                                                : TState::Unreadable;
        return state;
    }
    state = TState::Damaged;
    QDataStream in(read.Bytes);
    in.setVersion(QDataStream::Qt_6_0);
    QByteArray magic(Magic.size(), '\0');
    quint32 version = 0;
    if (in.readRawData(magic.data(), int(magic.size())) != magic.size() || magic != Magic)
        return state;
    in >> version;
    if (in.status() == QDataStream::Ok && version > FormatVersion)
        return state = TState::Newer;
    QByteArray payload, sum;
    in >> payload >> sum;
    if (version != FormatVersion || in.status() != QDataStream::Ok || !in.atEnd()
        || sum != QCryptographicHash::hash(payload, SumKind))
        return state;
    QDataStream fields(payload);
    fields.setVersion(QDataStream::Qt_6_0);
    qint32 damaged = 0;
    QByteArray summaryBytes;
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
        QDataStream out(&bytes, QIODevice::WriteOnly | QIODevice::Append);
        out.setVersion(QDataStream::Qt_6_0);
        out << FormatVersion << payload << QCryptographicHash::hash(payload, SumKind);
    }
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return TFileProblem{fileName, QStringLiteral("Cannot create file %1").arg(fileName), file.errorString()};
    if (file.write(bytes) != bytes.size() || !file.commit())
        return TFileProblem{fileName, QStringLiteral("Stream write error (%1)").arg(fileName), file.errorString()};
    return {};
}
