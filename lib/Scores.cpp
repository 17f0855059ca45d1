#include "Scores.h"

#include "Convert.h"
#include "Errors.h"
#include "RegularFile.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLockFile>

namespace {
constexpr int MaxScores = 10;
const QString ScoreFileName = QStringLiteral("Tazmo.sco");
// How long a save waits for another copy of the program to finish its own.
constexpr int LockWaitMs = 5000;
// A lock file that names no holder after this long was left by a copy that died while taking
// it: a live one writes its name right after making the file.
constexpr qint64 NamelessLockMs = 1000;

bool takeLock(QLockFile &lock, const QString &lockName)
{
    const QDeadlineTimer deadline(LockWaitMs);
    while (!lock.tryLock(100)) {
        // Something else took the lock's place meanwhile: reading it could wait for good.
        if (!TRegularFile::NotAFile(lockName).isEmpty())
            return false;
        // No lock file can be made here at all (no such folder, no right to write).
        if (lock.error() != QLockFile::LockFailedError)
            return false;
        qint64 pid = 0;
        QString host, application;
        const QFileInfo info(lockName);
        if (!lock.getLockInfo(&pid, &host, &application) && info.exists()
            && info.lastModified().msecsTo(QDateTime::currentDateTime()) > NamelessLockMs)
            lock.removeStaleLockFile();
        if (deadline.hasExpired())
            return false;
    }
    return true;
}
}

TScores::TScores(const QString &Path) : Path(Path)
{
    const QString fileName = Path + ScoreFileName;
    // Anything in the file's place that is not a readable file (a folder, a link, a pipe)
    // fails to load below, and is then never written over or through.
    const QFileInfo info(fileName);
    if (!info.exists() && !info.isSymLink())
        return;
    try {
        List.LoadFromFile(fileName);
    } catch (const EPlatformError &e) {
        loaded = TFileProblem{fileName, e.Message(), e.Reason()};
        saveDue = false;
    }
}

TScores::~TScores()
{
    if (saveDue)
        (void)Save();
}

TFileResult TScores::lockProblem(const QString &lockName)
{
    if (lockTold)
        return {};
    lockTold = true;
    const QString kind = TRegularFile::NotAFile(lockName);
    return TFileProblem{lockName,
                        QStringLiteral("%1 is not a lock file, so the scores were saved without waiting for another "
                                       "copy of the game; please remove it")
                            .arg(lockName),
                        QStringLiteral("It is %1").arg(kind)};
}

TFileResult TScores::Save()
{
    saveDue = false;
    // A file that could not be read may hold totals we never saw: writing over it would lose them.
    if (!loaded.Ok())
        return {};
    const QString fileName = Path + ScoreFileName;
    // Without the lock (a folder that allows no new file, another copy that hangs) the save
    // still goes ahead: the file is replaced whole either way.
    const QString lockName = fileName + QStringLiteral(".lock");
    QLockFile lock(lockName);
    TFileResult told;
    // A pipe there would hold the lock's read for good, a folder would never be taken over.
    if (TRegularFile::NotAFile(lockName).isEmpty())
        takeLock(lock, lockName);
    else
        told = lockProblem(lockName);

    try {
        TStringList merged = List;
        const QFileInfo info(fileName);
        if (info.exists() && info.isFile()) {
            TStringList onDisk;
            onDisk.LoadFromFile(fileName);
            for (int32_t score : std::as_const(unsaved))
                fileScore(onDisk, score);
            merged = onDisk;
        }
        merged.SaveToFile(fileName);
        List = merged;
    } catch (const EPlatformError &e) {
        return TFileProblem{fileName, e.Message(), e.Reason()};
    }
    unsaved.clear();
    return told;
}

bool TScores::fileScore(TStringList &list, int32_t NewScore)
{
    for (int i = 0; i < list.Count(); ++i) {
        if (StrToInt(list.Get(i)) < NewScore) {
            list.Insert(i, IntToStr(NewScore));
            if (list.Count() > MaxScores)
                list.Delete(MaxScores);
            return true;
        }
    }
    if (list.Count() < MaxScores) {
        list.Add(IntToStr(NewScore));
        return true;
    }
    return false;
}

void TScores::AddScore(int32_t NewScore)
{
    if (fileScore(List, NewScore))
        unsaved.append(NewScore);
}
