#pragma once
// What "Tazmo.his" and "Tazmo.clk" share: comma-separated text under a fixed first line, CR LF
// line ends, appended a whole game at a time with one write, read only when asked for.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

class TLogFile {
public:
    // kind names the file in the message for a file that is not one ("a Tazmo game history").
    TLogFile(const QString &fileName, const QByteArray &header, const QString &kind);

    // Appends rows (each with its CR LF) with one write: the header first into a new file, and
    // a torn last line closed first. A file that failed to read is never written: nothing
    // happens. One found to be no such file fails here (once) and is marked so.
    void Append(const QByteArray &rows);
    // The lines after the header without their line ends, viewing into `bytes`; a last line
    // without its line end (cut short while it was written) is left out and counted in `torn`.
    // No file reads as no lines. A file that cannot be read fails (once) and is marked so.
    std::vector<QByteArrayView> ReadLines(QByteArray &bytes, int &torn);

    QString FileName() const { return fileName; }
    bool Failed() const { return !loadError.isEmpty(); }
    QString LoadError() const { return loadError; }

private:
    enum class TState { Missing, Empty, Whole, Torn };
    TState examine();
    [[noreturn]] void fail(const QString &message);
    [[noreturn]] void notOurs();

    QString fileName;
    QByteArray header;
    QString kind;
    QString loadError;
};
