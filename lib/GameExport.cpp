#include "GameExport.h"

#include "Errors.h"
#include "RegularFile.h"
#include "SentGames.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The namespace of the identifiers made from a game's stamp.
const QUuid ExportNamespace(QStringLiteral("{5d0e6a52-3c1f-4e8b-9b7a-2f64c1d8a9e3}"));

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void cannotCreate(const QString &fileName, const QString &reason)
{
    throw EPlatformError(QStringLiteral("Cannot create file %1").arg(fileName), reason);
}

[[noreturn]] void cannotWrite(const QString &fileName, const QString &reason)
{
    throw EPlatformError(QStringLiteral("Stream write error (%1)").arg(fileName), reason);
}

// Replaces `fileName` whole once every byte is written: the bytes go into a new file beside it,
// which is synced and then renamed over it, so a failure (a full disk) leaves what was there.
// Only a regular file is replaced, and a name is never written through: a link, a pipe, a
// device or a folder at the name is refused.
class TTarget {
public:
    explicit TTarget(const QString &fileName) : fileName(fileName), path(QFile::encodeName(fileName))
    {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
        struct stat status {};
        mode_t mode = S_IRUSR | S_IWUSR;
        if (::lstat(path.constData(), &status) == 0) {
            if (!S_ISREG(status.st_mode))
                cannotCreate(fileName, QStringLiteral("it is %1, not a file").arg(TRegularFile::NotAFile(fileName)));
            mode = status.st_mode & 07777;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            cannotCreate(fileName, errorText(errno));
        } else if (::stat(folder.constData(), &status) != 0) {
            cannotCreate(fileName, errno == ENOENT ? QStringLiteral("the folder %1 does not exist")
                                                         .arg(QFile::decodeName(folder))
                                                   : errorText(errno));
        } else if (!S_ISDIR(status.st_mode)) {
            cannotCreate(fileName, QStringLiteral("%1 is not a folder").arg(QFile::decodeName(folder)));
        }
        temporary = folder + "/." + path.mid(slash + 1) + "-XXXXXX";
        fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            cannotCreate(fileName, errorText(errno));
        // A file replaced keeps its mode; a new one is the player's alone, as every data file.
        (void)::fchmod(fd, mode);
    }
    ~TTarget()
    {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporary.constData());
        }
    }
    TTarget(const TTarget &) = delete;
    TTarget &operator=(const TTarget &) = delete;

    void Write(QByteArrayView bytes)
    {
        buffer.append(bytes);
        if (buffer.size() >= BufferBytes)
            flush();
    }
    void Commit()
    {
        flush();
        if (::fsync(fd) != 0)
            cannotWrite(fileName, errorText(errno));
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0 || ::rename(temporary.constData(), path.constData()) != 0) {
            const int error = errno;
            ::unlink(temporary.constData());
            cannotWrite(fileName, errorText(error));
        }
    }

private:
    static constexpr qsizetype BufferBytes = 1 << 20;
    void flush()
    {
        for (qsizetype done = 0; done < buffer.size();) {
            const ssize_t wrote = ::write(fd, buffer.constData() + done, size_t(buffer.size() - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                cannotWrite(fileName, errorText(wrote < 0 ? errno : EIO));
            done += wrote;
        }
        buffer.clear();
    }

    QString fileName;
    QByteArray path;
    QByteArray temporary;
    QByteArray buffer;
    int fd = -1;
};

// A data file read a piece at a time, never whole: no size is too large to export.
class TLogReader {
public:
    // Nothing to read when there is no file; a file that cannot be opened fails with its reason.
    TLogReader(const QString &fileName, qint64 chunkBytes) : fileName(fileName), chunkBytes(chunkBytes)
    {
        const TRegularFile opened = TRegularFile::Open(fileName, file);
        if (opened.Refusal == TRegularFile::TRefusal::Missing)
            return;
        if (!opened.Ok())
            PlatformErrors::CannotOpen(fileName, opened.Reason);
        open = true;
    }
    bool Exists() const { return open; }
    // The next piece, empty at the end.
    QByteArray Next()
    {
        if (!open)
            return {};
        const QByteArray chunk = file.read(chunkBytes);
        if (file.error() != QFileDevice::NoError)
            PlatformErrors::CannotOpen(fileName, file.errorString());
        return chunk;
    }
    // The next whole line (line end taken off), with the offset just after it; false at the
    // end, where a last line without its line end (torn) is left out.
    bool NextLine(QByteArray &line, qint64 &after)
    {
        for (;;) {
            const qsizetype end = pending.indexOf('\n', scanned);
            if (end >= 0) {
                line = pending.left(end);
                if (line.endsWith('\r'))
                    line.chop(1);
                pending.remove(0, end + 1);
                scanned = 0;
                offset += end + 1;
                after = offset;
                return true;
            }
            scanned = pending.size();
            const QByteArray chunk = Next();
            if (chunk.isEmpty())
                return false;
            pending += chunk;
        }
    }
    // Reads from offset on.
    void Seek(qint64 to)
    {
        if (open && !file.seek(to))
            PlatformErrors::CannotOpen(fileName, file.errorString());
        pending.clear();
        scanned = 0;
        offset = to;
    }
    // What is left of the first chunk when it held no whole line.
    const QByteArray &Pending() const { return pending; }

private:
    QString fileName;
    qint64 chunkBytes;
    QFile file;
    bool open = false;
    QByteArray pending;
    qsizetype scanned = 0;
    qint64 offset = 0;
};

// Where each game's rows stand in the click log: its stamp and its bytes, in file order.
struct TClickGameAt {
    QByteArray Finished;
    qint64 From = 0;
    qint64 To = 0;
};

// The first line of a log must be its header; a file that is only a piece of it has no row yet.
void checkHeader(TLogReader &reader, const QString &fileName, const QByteArray &header, const QString &kind,
                 qint64 &after)
{
    QByteArray first;
    if (!reader.NextLine(first, after)) {
        if (!(header + "\r\n").startsWith(reader.Pending()))
            throw EPlatformError(QStringLiteral("%1 is not %2").arg(fileName, kind));
        return;
    }
    if (first != header)
        throw EPlatformError(QStringLiteral("%1 is not %2").arg(fileName, kind));
}

// One pass over the click log, keeping only where each game stands; damaged rows are passed over.
std::vector<TClickGameAt> indexClickLog(const QString &fileName, qint64 chunkBytes)
{
    std::vector<TClickGameAt> games;
    TLogReader reader(fileName, chunkBytes);
    if (!reader.Exists())
        return games;
    qint64 at = 0;
    checkHeader(reader, fileName, TClickLog::Header, QStringLiteral("a Tazmo click log"), at);
    QByteArray line;
    qint64 after = 0;
    while (reader.NextLine(line, after)) {
        QByteArrayView finished;
        if (TClickLog::ParseRow(line, finished)) {
            if (games.empty() || games.back().Finished != finished)
                games.push_back({finished.toByteArray(), at, after});
            games.back().To = after;
        }
        at = after;
    }
    return games;
}

// The clicks of one game, read again from where the index found them.
std::vector<TClick> clicksAt(TLogReader &reader, const TClickGameAt &game)
{
    std::vector<TClick> clicks;
    reader.Seek(game.From);
    QByteArray line;
    qint64 after = game.From;
    while (after < game.To && reader.NextLine(line, after)) {
        QByteArrayView finished;
        if (const std::optional<TClick> click = TClickLog::ParseRow(line, finished); click && finished == game.Finished)
            clicks.push_back(*click);
    }
    return clicks;
}

// For each game of the history, the click game of its stamp, if any: each stamp's click games
// in log order, so two games of one second take them in turn.
template <class TStamps>
std::vector<std::optional<size_t>> matchClicks(const std::vector<TGameRecord> &games, size_t count, TStamps stampOf)
{
    std::map<QByteArray, std::vector<size_t>> byStamp;
    for (size_t i = count; i-- > 0;)
        byStamp[stampOf(i)].push_back(i);
    std::vector<std::optional<size_t>> matched;
    matched.reserve(games.size());
    for (const TGameRecord &game : games) {
        const auto found = byStamp.find(game.FinishedText());
        if (found != byStamp.end() && !found->second.empty()) {
            matched.push_back(found->second.back());
            found->second.pop_back();
        } else {
            matched.push_back(std::nullopt);
        }
    }
    return matched;
}

// An export is all or nothing: a file that cannot be read ends it with the file's message.
template <class TLog>
void readWhole(TLog &log)
{
    if (const TFileResult read = log.Load(); !read.Ok())
        throw EPlatformError(read.Message(), read.Reason());
    if (log.Failed())
        throw EPlatformError(log.LoadError());
}

void exportJson(const std::vector<TGameRecord> &games, const QString &dataFolder, const TExportOwner &owner,
                const QString &target, qint64 chunkBytes)
{
    // A record without its key is no record any reader takes.
    if (owner.PublicKey.isEmpty())
        throw EPlatformError(owner.KeyProblem.isEmpty() ? QStringLiteral("The install's key cannot be had")
                                                        : owner.KeyProblem);
    const QString logName = TClickLog(dataFolder).FileName();
    const std::vector<TClickGameAt> index = indexClickLog(logName, chunkBytes);
    const std::vector<std::optional<size_t>> matched =
        matchClicks(games, index.size(), [&](size_t i) { return index[i].Finished; });
    TLogReader reader(logName, chunkBytes);
    // A mailed game is exported as the record it was mailed as: its UUID and generator state.
    TFileResult sentRead;
    const std::vector<TSentGame> sent = TSentGames(dataFolder).Read(sentRead);
    TTarget out(target);
    out.Write("[");
    for (size_t i = 0; i < games.size(); ++i) {
        out.Write(i ? ",\n" : "\n");
        std::vector<TClick> clicks = matched[i] ? clicksAt(reader, index[*matched[i]]) : std::vector<TClick>();
        out.Write(ExportReport(games[i], std::move(clicks), owner,
                               TSentGames::Find(sent, games[i].FinishedText(), games[i].Total)).ToJson());
    }
    out.Write(games.empty() ? "]\n" : "\n]\n");
    out.Commit();
}

// A data file copied as it is, a piece at a time, or its header alone when there is none yet.
void copyAsItIs(const QString &fileName, const QByteArray &header, TTarget &out, qint64 chunkBytes)
{
    TLogReader reader(fileName, chunkBytes);
    if (!reader.Exists()) {
        out.Write(header + "\r\n");
        return;
    }
    for (QByteArray chunk = reader.Next(); !chunk.isEmpty(); chunk = reader.Next())
        out.Write(chunk);
}

void exportCsv(THistory &history, const QString &dataFolder, const QString &target, qint64 chunkBytes)
{
    // Both files are read (and the click log checked) before either copy is written.
    readWhole(history);
    const QString logName = TClickLog(dataFolder).FileName();
    (void)indexClickLog(logName, chunkBytes);
    TTarget gamesOut(target);
    copyAsItIs(history.FileName(), THistory::Header, gamesOut, chunkBytes);
    TTarget clicksOut(ClicksFileBeside(target));
    copyAsItIs(logName, TClickLog::Header, clicksOut, chunkBytes);
    gamesOut.Commit();
    clicksOut.Commit();
}
}

std::optional<TExportFormat> ExportFormatOf(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QStringLiteral("json"))
        return TExportFormat::Json;
    if (suffix == QStringLiteral("csv"))
        return TExportFormat::Csv;
    return std::nullopt;
}

QString ClicksFileBeside(const QString &gamesFile)
{
    const QFileInfo info(gamesFile);
    const QString suffix = info.suffix();
    const QString base = suffix.isEmpty() ? gamesFile : gamesFile.chopped(suffix.size() + 1);
    return base + QStringLiteral("-clicks") + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

TGameReport ExportReport(const TGameRecord &game, std::vector<TClick> clicks, const TExportOwner &owner,
                         const TSentGame *sent)
{
    TGameReport report;
    report.ProgramName = owner.ProgramName;
    report.ProgramVersion = owner.ProgramVersion;
    report.Game = sent ? QUuid::fromString(sent->Uuid) : QUuid::createUuidV5(ExportNamespace, game.FinishedText());
    report.Random = sent ? sent->Random : 0;
    report.Played = game;
    report.Clicks = std::move(clicks);
    report.Nickname = owner.Nickname;
    report.PublicKey = owner.PublicKey;
    return report;
}

std::vector<TGameReport> ExportReports(const std::vector<TGameRecord> &games, std::vector<TGameClicks> clickGames,
                                       const TExportOwner &owner)
{
    const std::vector<std::optional<size_t>> matched =
        matchClicks(games, clickGames.size(), [&](size_t i) { return clickGames[i].Finished; });
    std::vector<TGameReport> reports;
    reports.reserve(games.size());
    for (size_t i = 0; i < games.size(); ++i)
        reports.push_back(ExportReport(games[i], matched[i] ? std::move(clickGames[*matched[i]].Clicks) : std::vector<TClick>(),
                                       owner));
    return reports;
}

TFileResult ExportGames(THistory &history, const QString &dataFolder, const TExportOwner &owner, const QString &target,
                        TExportFormat format, int &games, qint64 chunkBytes)
{
    // The steps below end an export at the first file that fails; none of it leaves here.
    try {
        // A history that could not be read is not exported as if it were empty.
        readWhole(history);
        if (format == TExportFormat::Csv)
            exportCsv(history, dataFolder, target, chunkBytes);
        else
            exportJson(history.Games(), dataFolder, owner, target, chunkBytes);
    } catch (const EPlatformError &e) {
        games = 0;
        return TFileProblem{{}, e.Message(), e.Reason()};
    }
    games = int(history.Games().size());
    return {};
}

TFileResult ExportGames(const QString &dataFolder, const TExportOwner &owner, const QString &target, TExportFormat format,
                        int &games, qint64 chunkBytes)
{
    THistory history(dataFolder);
    return ExportGames(history, dataFolder, owner, target, format, games, chunkBytes);
}
