#include "ClickLogTail.h"

#include "Errors.h"
#include "GameRules.h"

#include <QFile>
#include <QFileInfo>
#include <array>
#include <limits>

namespace {
constexpr QByteArrayView ClickHeader = "finished,level,stage,ms,square,hit,dx,dy";
constexpr int FieldCount = 8;
constexpr qint64 FirstChunk = 64 * 1024;
constexpr int64_t MaxMs = 9007199254740991LL;  // 2^53 - 1, as far as a JSON reader counts exactly

// Decimal digits only, after a minus only where `low` is below zero, from `low` to `high`.
std::optional<int64_t> number(QByteArrayView text, int64_t low, int64_t high)
{
    qsizetype i = 0;
    const bool negative = low < 0 && !text.isEmpty() && text[0] == '-';
    if (negative)
        i = 1;
    if (i == text.size() || text.size() - i > 16)
        return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (negative)
        value = -value;
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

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

// How many games the lines hold, counted as runs of one stamp, from the end up to `enough`.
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

std::optional<std::pair<QByteArray, TClick>> ParseClickRow(QByteArrayView row)
{
    std::array<QByteArrayView, FieldCount> f;
    int count = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= row.size(); ++i) {
        if (i < row.size() && row[i] != ',')
            continue;
        if (count == FieldCount)
            return std::nullopt;
        f[size_t(count++)] = row.sliced(start, i - start);
        start = i + 1;
    }
    if (count != FieldCount)
        return std::nullopt;
    TGameRecord stamp;
    if (!stamp.SetFinishedText(f[0]))
        return std::nullopt;
    const auto level = number(f[1], 1, TGameRules::MaxLevels);
    const auto stage = number(f[2], 1, TGameRules::StagesPerLevel);
    const auto ms = number(f[3], 0, MaxMs);
    const auto square = number(f[4], 0, 5);
    const auto hit = number(f[5], 0, 1);
    if (!level || !stage || !ms || !square || !hit)
        return std::nullopt;
    // The playfield has no centre to be off from; a square always has one.
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    const auto dx = number(f[6], -limit, limit), dy = number(f[7], -limit, limit);
    const bool onSquare = *square != 0;
    if (onSquare ? !dx || !dy : !f[6].isEmpty() || !f[7].isEmpty())
        return std::nullopt;
    TClick click;
    click.Level = int32_t(*level);
    click.Stage = int32_t(*stage);
    click.Ms = *ms;
    click.Square = int32_t(*square);
    click.Hit = *hit == 1;
    if (onSquare) {
        click.Dx = int32_t(*dx);
        click.Dy = int32_t(*dy);
    }
    return std::make_pair(f[0].toByteArray(), click);
}

std::vector<TGameClicks> ReadLatestClicks(const QString &fileName, int games)
{
    const QFileInfo info(fileName);
    if (!info.exists() && !info.isSymLink())
        return {};
    QFile file(fileName);
    // Only a regular file is read: opening a pipe waits for a writer, and a device may never end.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        PlatformErrors::CannotOpen(fileName);
    const qint64 size = file.size();
    const QByteArray head = file.read(ClickHeader.size() + 2);
    if (file.error() != QFileDevice::NoError)
        PlatformErrors::CannotOpen(fileName);
    const qsizetype headerEnd = head.indexOf('\n');
    if (headerEnd < 0) {
        // A first write cut short leaves a piece of the header and no game.
        if (!QByteArray(ClickHeader.data(), ClickHeader.size()).append("\r\n").startsWith(head))
            notALog(fileName);
        return {};
    }
    QByteArrayView first = QByteArrayView(head).first(headerEnd);
    if (first.endsWith('\r'))
        first.chop(1);
    if (first != ClickHeader)
        notALog(fileName);
    const qint64 body = headerEnd + 1;

    // Back from the end, a chunk twice as large each time, until one game more than asked
    // for begins in the text read: then the oldest game asked for is whole.
    QByteArray tail;
    qint64 from = size;
    qint64 chunk = FirstChunk;
    std::vector<QByteArrayView> lines;
    for (;;) {
        const qint64 to = from;
        from = games < 0 ? body : std::max(body, from - chunk);
        chunk *= 2;
        if (!file.seek(from))
            PlatformErrors::CannotOpen(fileName);
        const QByteArray bytes = file.read(to - from);
        if (bytes.size() != to - from)
            PlatformErrors::CannotOpen(fileName);
        tail.prepend(bytes);
        lines = wholeLines(tail, from > body);
        if (from == body || gamesIn(lines, games + 1) > games)
            break;
    }

    std::vector<TGameClicks> read;
    for (const QByteArrayView line : lines) {
        std::optional<std::pair<QByteArray, TClick>> row = ParseClickRow(line);
        if (!row)
            continue;
        if (read.empty() || read.back().Finished != row->first)
            read.push_back({row->first, {}});
        read.back().Clicks.push_back(row->second);
    }
    if (games >= 0 && read.size() > size_t(games))
        read.erase(read.begin(), read.end() - games);
    return read;
}

QString ClickLogFileIn(const QString &dataFolder)
{
    return dataFolder + QStringLiteral("Tazmo.clk");
}
