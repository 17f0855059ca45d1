#include "Parts.h"

#include "Errors.h"
#include "GameKey.h"
#include "Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibrary>
#include <cerrno>
#include <sys/stat.h>

namespace {
const TProgressPart *progressPart = nullptr;
const TMailPart *mailPart = nullptr;

// The module's file: in the parts folder, which lies where the build put it relative to the
// program (TAZMO_PARTS_DIR), so the build tree and the installed package both find theirs.
QString moduleFile(const char *name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" TAZMO_PARTS_DIR "/lib%1.so").arg(QLatin1StringView(name));
}

// Opens the module (it stays loaded to the end of the run) and asks it for its table.
template <class TPart>
const TPart *load(const char *name, const char *entry)
{
    QLibrary module(moduleFile(name));
    if (!module.load())
        throw EPlatformError(QStringLiteral("Cannot load %1").arg(module.fileName()), module.errorString());
    using TEntry = const TPart *(*)();
    const auto table = reinterpret_cast<TEntry>(module.resolve(entry));
    if (!table)
        throw EPlatformError(QStringLiteral("Cannot load %1").arg(module.fileName()), module.errorString());
    qCDebug(lcFiles) << "loaded" << module.fileName();
    return table();
}
}

const TProgressPart &ProgressPart()
{
    if (!progressPart)
        progressPart = load<TProgressPart>("tazmo-progress", "tazmo_progress_part");
    return *progressPart;
}

const TMailPart &MailPart()
{
    if (!mailPart)
        mailPart = load<TMailPart>("tazmo-mail", "tazmo_mail_part");
    return *mailPart;
}

const TMailPart *MailPartIfLoaded()
{
    return mailPart;
}

bool KeyNoticesPossible(const QString &dataFolder)
{
    // Anything at either name, a dangling link too, or a name that cannot be looked at.
    for (const char *name : {TGameKey::FileName, KnownKeyFileName}) {
        struct stat status {};
        if (::lstat(QFile::encodeName(dataFolder + QLatin1StringView(name)).constData(), &status) == 0 || errno != ENOENT)
            return true;
    }
    return false;
}

void UseLinkedParts(const TProgressPart &progress, const TMailPart &mail)
{
    progressPart = &progress;
    mailPart = &mail;
}
