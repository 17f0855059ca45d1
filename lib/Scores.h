#pragma once
#include "FileResult.h"
#include "TextList.h"

#include <QList>
#include <QString>
#include <cstdint>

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
