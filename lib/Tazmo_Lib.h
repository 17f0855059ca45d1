#pragma once
// The shared unit of the game: stopwatch, score table, companion result file reader,
// the shell opener and the random generator.
#include "Clock.h"
#include "FileResult.h"
#include "TextList.h"

#include <QString>
#include <cstdint>

// Times one stage. Start and Stop stamp the local wall-clock time; the measured difference
// comes from the input events' own time stamps at both ends when both have one, otherwise from
// the steady clock at both ends, so a clock change during a stage does not enter it.
class TChrono {
public:
    explicit TChrono(TClock &clock = SystemClock()) : clock(&clock) {}

    // Start and Stop at the moment the program handles them, with no input event's stamp.
    QString Start();
    QString Stop();
    // Start and Stop at the moment given: the input event that opened or closed the stage.
    QString Start(const TInstant &at);
    QString Stop(const TInstant &at);
    TDateTime Elapsed() const;      // days; negative when the stop stamp lies before the start
    qint64 ElapsedMs() const;       // the same in whole milliseconds
    // Whether the last difference had to be taken on the steady clock (an end without an event stamp).
    bool TimedBySteadyClock() const { return SpanBetween(started, stopped).Steady; }
    QString ElapsedText();          // HH:MM:SS:mmm of the difference, empty when negative
    static QString PadNumber(quint16 Number, int Width);

    SYSTEMTIME StartTime;
    SYSTEMTIME StopTime;
    SYSTEMTIME DiffTime;
    quint16 Millisecond = 0;
    quint16 Second = 0;
    quint16 Minute = 0;
    quint16 Hour = 0;

private:
    QString stamp(SYSTEMTIME &into, TInstant &at, const TInstant &moment);
    QString wordFieldsText() const;

    TClock *clock;
    TInstant started;
    TInstant stopped;
};

// The ten best game totals, kept in "Tazmo.sco" in the program folder.
class TScores {
public:
    // Loads the file when it exists. A file that exists but cannot be read leaves the table
    // empty, is reported by Loaded() and is never overwritten by this table.
    explicit TScores(const QString &Path);
    // Writes the table when Save() has not run yet; a failure there is dropped, so the
    // owner calls Save() itself where it can report one.
    ~TScores();
    TScores(const TScores &) = delete;
    TScores &operator=(const TScores &) = delete;

    TFileResult Loaded() const { return loaded; }
    void AddScore(int32_t NewScore);
    // Writes the file now, and the destructor then writes nothing more. Under a lock file
    // beside it ("Tazmo.sco.lock") the file is read again and the totals this table added
    // since it last saved are filed into what is there, so two copies of the program on one
    // folder keep each other's totals. Something other than a file in the lock's place is
    // reported once, and the save goes ahead without the lock, as after a wait in vain.
    TFileResult Save();

    QString Path;
    TStringList List;

private:
    // Files NewScore into list; whether it entered.
    static bool fileScore(TStringList &list, int32_t NewScore);
    TFileResult lockProblem(const QString &lockName);

    TFileResult loaded;
    bool saveDue = true;
    bool lockTold = false;
    QList<int32_t> unsaved;  // totals that entered List since the last save, in order
};

// Companion result files: reads and unscrambles the lines of FileName into Lines.
void ReadResultFile(const QString &FileName, TStringList &Lines);
constexpr int KeyRowLength = 80;
void GetKeyRow(int32_t RowNumber, int32_t (&Row)[KeyRowLength]);

// Opens a document or web address with the user's default handler (at most 79 characters).
void OpenWithShell(const QString &Text);

// The program-wide random generator: the same sequence in every run.
int32_t RandomBelow(int32_t N);
// The same step on a state of its own, so that a reader of a game can replay its squares.
int32_t RandomBelow(uint32_t &state, int32_t N);
// The program-wide generator's state now, as a game's record keeps it when Start is pressed.
uint32_t RandomState();
// For tests: puts the generator back to its state at program start.
void ResetRandom(uint32_t state = 0);
