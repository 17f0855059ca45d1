#pragma once
// What "Tazmo.his" and "Tazmo.clk" share: comma-separated text under a fixed first line, CR LF
// line ends, appended a whole game at a time with one write, read only when asked for.
#include "FileResult.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

// A number field of a log row: decimal digits only (at most maxDigits), after a minus where
// allowMinus, at most `limit` either way; nothing otherwise.
std::optional<qint64> ParseLogNumber(QByteArrayView text, bool allowMinus, int maxDigits, qint64 limit);

// A row split at its commas into fields, viewing into it; false unless it has exactly N.
template <std::size_t N>
bool SplitLogRow(QByteArrayView line, std::array<QByteArrayView, N> &fields)
{
    qsizetype start = 0;
    std::size_t count = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != ',')
            continue;
        if (count == N)
            return false;
        fields[count++] = line.sliced(start, i - start);
        start = i + 1;
    }
    return count == N;
}

class TLogFile {
public:
    // kind names the file in the message for a file that is not one ("a Tazmo game history").
    TLogFile(const QString &fileName, const QByteArray &header, const QString &kind);

    // Appends rows (each with its CR LF) with one write: the header first into a new file, and
    // a torn last line closed first. A file that failed to read is never written. A file found
    // to be no such file is marked so; a failure is reported the first time only.
    TFileResult Append(const QByteArray &rows);
    // Takes the lines after the header, without their line ends, and answers how many of them
    // it passed over as damaged.
    using TRowReader = std::function<int(const std::vector<QByteArrayView> &lines)>;
    // Reads the file the first time and hands its lines to readRows; later calls read nothing.
    // A last line without its line end (cut short while it was written) is left out and counted
    // as passed over. No file reads as no lines. A file that cannot be read is marked so and
    // reported the first time only.
    TFileResult Load(const TRowReader &readRows);
    // Reads as Load does, also when read before, but hands over only the lines from byte `from`
    // on (where an earlier read ended; 0 for all). The header is checked all the same.
    TFileResult LoadFrom(qint64 from, const TRowReader &readRows);
    // Where the last whole line of the last read ends: the next read may start there.
    qint64 End() const { return end; }

    QString FileName() const { return fileName; }
    bool Loaded() const { return loaded; }
    int Skipped() const { return skipped; }  // lines passed over by the read
    bool Failed() const { return !loadError.isEmpty(); }
    QString LoadError() const { return loadError; }
    // Why the file could not be read, the first time it is asked for (here or by a read).
    TFileResult Failure();

private:
    struct EFailed {};
    enum class TState { Missing, Empty, Whole, Torn };
    TState examine();
    // The lines after the header, viewing into bytes; a torn last line is counted in torn.
    void readLines(qint64 from, QByteArray &bytes, std::vector<QByteArrayView> &lines, int &torn);
    // The bytes from `from` on, after checking the header; `from` is 0 or a line start after it.
    QByteArray readFrom(qint64 from);
    // Marks the file as failed and leaves the operation (EFailed).
    [[noreturn]] void fail(const QString &message, const QString &reason = QString());
    [[noreturn]] void notOurs();

    QString fileName;
    QByteArray header;
    QString kind;
    QString loadError;
    QString loadReason;
    bool failureTold = false;
    bool loaded = false;
    int skipped = 0;
    qint64 end = 0;
};
