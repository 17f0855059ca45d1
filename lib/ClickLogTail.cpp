#include "ClickLogTail.h"

#include "Errors.h"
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

[[noreturn]] void notALog(const QString &fileName)
{
    throw EPlatformError(QStringLiteral("%1 is not a Tazmo click log").arg(fileName));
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
    if (const TRegularFile opened = TRegularFile::Open(fileName, file); !opened.Ok())
        PlatformErrors::CannotOpen(fileName, opened.Reason);
    const qint64 size = file.size();
    const QByteArray head = file.read(TClickLog::Header.size() + 2);
    if (file.error() != QFileDevice::NoError)
        PlatformErrors::CannotOpen(fileName);
    tail.BytesRead = head.size();
    const qsizetype headerEnd = head.indexOf('\n');
    if (headerEnd < 0) {
        // A first write cut short leaves a piece of the header and no game.
        if (!(TClickLog::Header + "\r\n").startsWith(head))
            notALog(fileName);
        return tail;
    }
    QByteArrayView first = QByteArrayView(head).first(headerEnd);
    if (first.endsWith('\r'))
        first.chop(1);
    if (first != QByteArrayView(TClickLog::Header))
        notALog(fileName);
    const qint64 body = headerEnd + 1;
    // Nothing before this is read, however few line ends the span holds.
    const qint64 lowest = std::max(body, size - std::max<qint64>(maxBytes, 0));

    // Back from the end, a chunk twice as large each time, until one game more than asked
    // for begins in the text read: then the oldest game asked for is whole.
    QByteArray text;
    qint64 from = size;
    qint64 chunk = FirstChunk;
    std::vector<QByteArrayView> lines;
    while (from > lowest) {
        const qint64 to = from;
        from = std::max(lowest, from - chunk);
        chunk *= 2;
        if (!file.seek(from))
            PlatformErrors::CannotOpen(fileName);
        const QByteArray bytes = file.read(to - from);
        if (bytes.size() != to - from)
            PlatformErrors::CannotOpen(fileName);
        tail.BytesRead += bytes.size();
        text.prepend(bytes);
        lines = wholeLines(text, from > body);
        if (gamesIn(lines, games + 1) > games)
            break;
    }
    tail.Cut = from > body && gamesIn(lines, games + 1) <= games;

    // Whether something that is none of the oldest game's rows stands before its first row in
    // the span: a piece of a line too long for a row, or a line that is no row.
    bool oldestWhole = text.indexOf('\n') > MaxRowBytes;
    for (const QByteArrayView line : lines) {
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
    return tail;
}

std::vector<TGameClicks> ReadLatestClicks(const QString &dataFolder, int games)
{
    return ReadClickLogTail(dataFolder, games).Games;
}
