#pragma once
// Helpers shared by the record tests: the message of the platform failure a call raises, and
// a write that the file system refuses.
#include "Errors.h"
#include "FileResult.h"
#include "PlayerRecord.h"
#include "QtPrinters.h"
#include "UserInfo_Class.h"
#include "TempDir.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <csignal>
#include <ostream>
#include <sys/resource.h>
#include <type_traits>

// The message of the EPlatformError that action raises, or of the file problem it returns;
// empty when there is none.
template <class Action>
QString FailureOf(Action &&action)
{
    try {
        if constexpr (std::is_same_v<std::invoke_result_t<Action>, TFileResult>)
            return action().Message();
        else
            action();
    } catch (const EPlatformError &e) {
        return e.Message();
    }
    return {};
}

// Folders (with their trailing separator) in each of which fileName exists but cannot be
// read: a folder in the file's place, and on Linux a file that opens but fails on reading.
inline QStringList FoldersWithUnreadable(const TempDir &dir, const QString &fileName)
{
    QStringList made;
    const QString folder = dir.Path() + "folder/";
    if (QDir().mkpath(folder + fileName))
        made << folder;
#ifdef Q_OS_LINUX
    const QString proc = dir.Path() + "proc/";
    if (QDir().mkpath(proc) && QFile::link("/proc/self/mem", proc + fileName))
        made << proc;
#endif
    return made;
}

// Lowers the process's file size limit for its lifetime, so that writing more bytes fails as
// a full disk would, even for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved{};
    void (*previousHandler)(int) = SIG_DFL;
};
