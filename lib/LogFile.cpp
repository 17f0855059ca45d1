#include "LogFile.h"

#include "Log.h"
#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>

namespace {
// Closes a torn last line before the next rows are appended: no valid field holds it, so that
// fragment is passed over for good instead of reading as a row with a cut-off number.
constexpr char TornLineMark = '~';

// The lines of `all` from `start` on, without their line ends; a last line without one was cut
// short while it was written and is counted in torn. Answers where the last whole line ends.
qsizetype splitLines(QByteArrayView all, qsizetype start, std::vector<QByteArrayView> &lines, int &torn)
{
    lines.reserve(size_t((all.size() - start) / 64 + 1));
    while (start < all.size()) {
        const qsizetype end = all.indexOf('\n', start);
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
    return start;
}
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

TFileResult TLogFile::Failure()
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
        return Failure();
    QByteArray bytes;
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    TState state = TState::Missing;
    try {
        state = examine();
    } catch (const EFailed &) {
        return Failure();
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
        return Failure();
    return LoadFrom(0, readRows);
}

TFileResult TLogFile::LoadFrom(qint64 from, const TRowReader &readRows)
{
    if (Failed())
        return Failure();
    QByteArray bytes;
    std::vector<QByteArrayView> lines;
    int torn = 0;
    try {
        readLines(from, bytes, lines, torn);
    } catch (const EFailed &) {
        return Failure();
    }
    skipped = torn + readRows(lines);
    if (skipped > 0)
        qCInfo(lcFiles).noquote() << fileName << "- passed over" << skipped << "damaged or torn line(s)";
    loaded = true;
    return {};
}

QByteArray TLogFile::readFrom(qint64 from)
{
    if (from == 0) {
        TRegularFile read = TRegularFile::Read(fileName, MaxDataFileBytes);
        if (!read.Ok())
            fail(QStringLiteral("Cannot open file %1").arg(fileName), read.Reason);
        return std::move(read.Bytes);
    }
    QFile file;
    const TRegularFile opened = TRegularFile::Open(fileName, file);
    if (!opened.Ok())
        fail(QStringLiteral("Cannot open file %1").arg(fileName), opened.Reason);
    if (file.size() > MaxDataFileBytes)
        fail(QStringLiteral("Cannot open file %1").arg(fileName), QStringLiteral("it is larger than %1 bytes").arg(MaxDataFileBytes));
    const QByteArray head = file.read(header.size() + 1);
    if (!head.startsWith(header) || !(head.endsWith('\r') || head.endsWith('\n')))
        notOurs();
    if (!file.seek(from))
        fail(QStringLiteral("Cannot open file %1").arg(fileName), file.errorString());
    return file.readAll();
}

void TLogFile::readLines(qint64 from, QByteArray &bytes, std::vector<QByteArrayView> &lines, int &torn)
{
    end = from;
    const QFileInfo info(fileName);
    if (!info.exists() && !info.isSymLink())
        return;
    bytes = readFrom(from);

    const QByteArrayView all(bytes);
    qsizetype start = 0;
    if (from == 0) {
        qsizetype lineEnd = all.indexOf('\n');
        if (lineEnd < 0) {
            // Nothing but a piece of the header from a first write cut short: no row yet.
            if (!(header + "\r\n").startsWith(bytes))
                notOurs();
            return;
        }
        QByteArrayView first = all.first(lineEnd);
        if (first.endsWith('\r'))
            first.chop(1);
        if (first != QByteArrayView(header))
            notOurs();
        start = lineEnd + 1;
    }
    end = from + splitLines(all, start, lines, torn);
}
