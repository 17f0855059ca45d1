#include "ClickLogTail.h"

#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {
constexpr qint64 FirstChunk = 64 * 1024;
// A line longer than this is no row of any game.
constexpr qsizetype MaxRowBytes = 256;

QByteArrayView stampOf(QByteArrayView line)
{
    const qsizetype comma = line.indexOf(',');
    return comma < 0 ? line : line.first(comma);
}

// The whole lines of `text`: the first is passed over when it may have begun before `text`
// did, the last when it has no line end (a row cut short while it was written).
std::vector<QByteArrayView> wholeLines(QByteArrayView text, bool startsMidLine)
{
    std::vector<QByteArrayView> lines;
    qsizetype start = 0;
    if (startsMidLine) {
        const qsizetype end = text.indexOf('\n');
        start = end < 0 ? text.size() : end + 1;
    }
    while (start < text.size()) {
        const qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            break;
        QByteArrayView line = text.sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// How many games the lines hold, counted from the end as runs of one stamp, up to `enough`.
int gamesIn(const std::vector<QByteArrayView> &lines, int enough)
{
    int games = 0;
    QByteArrayView current;
    for (auto line = lines.rbegin(); line != lines.rend() && games < enough; ++line) {
        const QByteArrayView stamp = stampOf(*line);
        if (games == 0 || stamp != current) {
            ++games;
            current = stamp;
        }
    }
    return games;
}

TFileResult notALog(const QString &fileName)
{
    return TFileProblem{fileName, QStringLiteral("%1 is not a Tazmo click log").arg(fileName), {}};
}

TFileResult cannotRead(const QString &fileName, const QString &reason = QString())
{
    return TFileProblem{fileName, QStringLiteral("Cannot open file %1").arg(fileName), reason};
}

// The header line; `body` where the rows begin, or -1 for a file that holds no game yet (a
// first write cut short leaves a piece of the header and no game).
TFileResult readHeader(QFile &file, const QString &fileName, TClickTail &tail, qint64 &body)
{
    const QByteArray head = file.read(TClickLog::Header.size() + 2);
    if (file.error() != QFileDevice::NoError)
        return cannotRead(fileName, file.errorString());
    tail.BytesRead = head.size();
    const qsizetype headerEnd = head.indexOf('\n');
    body = -1;
    if (headerEnd < 0)
        return (TClickLog::Header + "\r\n").startsWith(head) ? TFileResult() : notALog(fileName);
    QByteArrayView first = QByteArrayView(head).first(headerEnd);
    if (first.endsWith('\r'))
        first.chop(1);
    if (first != QByteArrayView(TClickLog::Header))
        return notALog(fileName);
    body = headerEnd + 1;
    return {};
}

// The end of the log as read: its text from `From` on, and the whole lines in it.
struct TTailSpan {
    QByteArray Text;
    qint64 From = 0;
    std::vector<QByteArrayView> Lines;
};

// Back from the end, a chunk twice as large each time, until one game more than asked for
// begins in the text read (then the oldest game asked for is whole), or `lowest` is reached.
TFileResult readBack(QFile &file, const QString &fileName, qint64 body, qint64 lowest, int games, TTailSpan &span,
                     TClickTail &tail)
{
    span.From = file.size();
    qint64 chunk = FirstChunk;
    while (span.From > lowest) {
        const qint64 to = span.From;
        span.From = std::max(lowest, span.From - chunk);
        chunk *= 2;
        if (!file.seek(span.From))
            return cannotRead(fileName, file.errorString());
        const QByteArray bytes = file.read(to - span.From);
        if (bytes.size() != to - span.From)
            return cannotRead(fileName, file.errorString());
        tail.BytesRead += bytes.size();
        span.Text.prepend(bytes);
        span.Lines = wholeLines(span.Text, span.From > body);
        if (gamesIn(span.Lines, games + 1) > games)
            break;
    }
    tail.Cut = span.From > body && gamesIn(span.Lines, games + 1) <= games;
    return {};
}

// The games whose rows the span holds whole, the last `games` of them.
void takeGames(const TTailSpan &span, int games, TClickTail &tail)
{
    // Whether something that is none of the oldest game's rows stands before its first row in
    // the span: a piece of a line too long for a row, or a line that is no row.
    bool oldestWhole = span.Text.indexOf('\n') > MaxRowBytes;
    for (const QByteArrayView line : span.Lines) {
        QByteArrayView finished;
        const std::optional<TClick> click = TClickLog::ParseRow(line, finished);
        if (!click) {
            oldestWhole = oldestWhole || tail.Games.empty();
            continue;
        }
        if (tail.Games.empty() || tail.Games.back().Finished != finished)
            tail.Games.push_back({finished.toByteArray(), {}});
        tail.Games.back().Clicks.push_back(*click);
    }
    // Stopped short of the start with fewer games than asked for: the oldest may have begun
    // before the span, and is left out unless it is seen to begin in it.
    if (tail.Cut && !oldestWhole && !tail.Games.empty())
        tail.Games.erase(tail.Games.begin());
    if (tail.Games.size() > size_t(games))
        tail.Games.erase(tail.Games.begin(), tail.Games.end() - games);
}
}

TClickTail ReadClickLogTail(const QString &dataFolder, int games, qint64 maxBytes)
{
    TClickTail tail;
    const QString fileName = TClickLog(dataFolder).FileName();
    const QFileInfo info(fileName);
    if (!info.exists() && !info.isSymLink())
        return tail;
    QFile file;
    if (const TRegularFile opened = TRegularFile::Open(fileName, file); !opened.Ok()) {
        tail.Read = cannotRead(fileName, opened.Reason);
        return tail;
    }
    qint64 body = -1;
    tail.Read = readHeader(file, fileName, tail, body);
    if (!tail.Read.Ok() || body < 0)
        return tail;
    // Nothing before this is read, however few line ends the span holds.
    const qint64 lowest = std::max(body, file.size() - std::max<qint64>(maxBytes, 0));
    TTailSpan span;
    tail.Read = readBack(file, fileName, body, lowest, games, span, tail);
    if (tail.Read.Ok())
        takeGames(span, games, tail);
    return tail;
}

TFileResult ReadLatestClicks(const QString &dataFolder, int games, std::vector<TGameClicks> &clicks)
{
    TClickTail tail = ReadClickLogTail(dataFolder, games);
    clicks = std::move(tail.Games);
    return tail.Read;
}
