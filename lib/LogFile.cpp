#include "LogFile.h"

#include "Log.h"
#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>

namespace {
// Closes a torn last line before the next rows are appended: no valid field holds it, so that
// fragment is passed over for good instead of reading as a row with a cut-off number.
constexpr char TornLineMark = '~';
}

std::optional<qint64> ParseLogNumber(QByteArrayView text, bool allowMinus, int maxDigits, qint64 limit)
{
    qsizetype i = 0;
    const bool negative = allowMinus && !text.isEmpty() && text[0] == '-';
    if (negative)
        i = 1;
    if (i == text.size() || text.size() - i > maxDigits)
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > limit)
        return std::nullopt;
    return negative ? -value : value;
}

TLogFile::TLogFile(const QString &fileName, const QByteArray &header, const QString &kind)
    : fileName(fileName), header(header), kind(kind)
{
}

void TLogFile::fail(const QString &message, const QString &reason)
{
    loadError = message;
    loadReason = reason;
    throw EFailed();
}

TFileResult TLogFile::failure()
{
    if (!Failed() || failureTold)
        return {};
    failureTold = true;
    return TFileProblem{fileName, loadError, loadReason};
}

void TLogFile::notOurs()
{
    fail(QStringLiteral("%1 is not %2").arg(fileName, kind));
}

TLogFile::TState TLogFile::examine()
{
    const QFileInfo info(fileName);
    if (!info.exists() && !info.isSymLink())
        return TState::Missing;
    QFile file;
    if (const TRegularFile opened = TRegularFile::Open(fileName, file); !opened.Ok())
        fail(QStringLiteral("Cannot open file %1").arg(fileName), opened.Reason);
    const QByteArray head = file.read(header.size() + 2);
    const qint64 size = file.size();
    char last = '\n';
    if (size > head.size() && (!file.seek(size - 1) || !file.getChar(&last)))
        fail(QStringLiteral("Cannot open file %1").arg(fileName));
    if (size <= head.size() && !head.isEmpty())
        last = head.back();
    const QByteArray wholeHeader = header + "\r\n";
    // A first write cut short leaves a piece of the header and no row.
    if (head.size() < wholeHeader.size() && wholeHeader.startsWith(head) && size == head.size())
        return TState::Empty;
    if (!head.startsWith(header) || (head.mid(header.size()) != "\r\n" && !head.mid(header.size()).startsWith('\n')))
        notOurs();
    return last == '\n' ? TState::Whole : TState::Torn;
}

TFileResult TLogFile::Append(const QByteArray &rows)
{
    // A file that could not be read may hold rows we never saw: nothing is written into it.
    if (Failed())
        return failure();
    QByteArray bytes;
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    TState state = TState::Missing;
    try {
        state = examine();
    } catch (const EFailed &) {
        return failure();
    }
    switch (state) {
    case TState::Missing:
        bytes = header + "\r\n";
        mode |= QIODevice::NewOnly;
        break;
    case TState::Empty:
        bytes = header + "\r\n";
        mode |= QIODevice::Truncate;
        break;
    case TState::Torn:
        bytes = QByteArray(1, TornLineMark) + "\r\n";
        mode |= QIODevice::Append;
        break;
    case TState::Whole:
        mode |= QIODevice::Append;
        break;
    }
    bytes += rows;
    QFile file(fileName);
    if (!file.open(mode))
        return TFileProblem{fileName, QStringLiteral("Cannot create file %1").arg(fileName), file.errorString()};
    // One write of the whole game: a crash leaves its rows whole or torn at the end, never
    // mixed into another's.
    if (file.write(bytes) != bytes.size() || !file.flush())
        return TFileProblem{fileName, QStringLiteral("Stream write error (%1)").arg(fileName), file.errorString()};
    file.close();
    return {};
}

TFileResult TLogFile::Load(const TRowReader &readRows)
{
    if (loaded || Failed())
        return failure();
    QByteArray bytes;
    std::vector<QByteArrayView> lines;
    int torn = 0;
    try {
        readLines(bytes, lines, torn);
    } catch (const EFailed &) {
        return failure();
    }
    skipped = torn + readRows(lines);
    if (skipped > 0)
        qCInfo(lcFiles).noquote() << fileName << "- passed over" << skipped << "damaged or torn line(s)";
    loaded = true;
    return {};
}

void TLogFile::readLines(QByteArray &bytes, std::vector<QByteArrayView> &lines, int &torn)
{
    const QFileInfo info(fileName);
    if (!info.exists() && !info.isSymLink())
        return;
    TRegularFile read = TRegularFile::Read(fileName, MaxDataFileBytes);
    if (!read.Ok())
        fail(QStringLiteral("Cannot open file %1").arg(fileName), read.Reason);
    bytes = std::move(read.Bytes);

    const QByteArrayView all(bytes);
    qsizetype end = all.indexOf('\n');
    if (end < 0) {
        // Nothing but a piece of the header from a first write cut short: no row yet.
        if (!(header + "\r\n").startsWith(bytes))
            notOurs();
        return;
    }
    QByteArrayView first = all.first(end);
    if (first.endsWith('\r'))
        first.chop(1);
    if (first != QByteArrayView(header))
        notOurs();

    lines.reserve(size_t(bytes.size() / 64 + 1));
    qsizetype start = end + 1;
    while (start < all.size()) {
        end = all.indexOf('\n', start);
        // A last line without its line end was cut short while it was written.
        if (end < 0) {
            ++torn;
            break;
        }
        QByteArrayView line = all.sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.push_back(line);
        start = end + 1;
    }
}
