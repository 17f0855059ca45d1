#include "DataFolder.h"

#include "Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr mode_t OwnerOnly = 0700;

// An absolute path from the environment, or nothing: the XDG rule ignores relative ones.
QString absoluteVariable(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    return value.startsWith(u'/') ? QDir::cleanPath(value) : QString();
}

QString xdgBase(const char *variable, const QString &belowHome)
{
    const QString base = absoluteVariable(variable);
    if (!base.isEmpty())
        return base;
    const QString home = absoluteVariable("HOME");
    return home.isEmpty() ? QString() : QDir::cleanPath(home + u'/' + belowHome);
}

// Makes path and its missing parents, each readable by its user only.
bool makeFolders(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    const QString parent = QFileInfo(path).path();
    if (parent != path && !makeFolders(parent))
        return false;
    return ::mkdir(QFile::encodeName(path).constData(), OwnerOnly) == 0 ||
           (errno == EEXIST && QFileInfo(path).isDir());
}
}

QString DataFolder()
{
    return DataFolderIsPerUser() ? PerUserDataFolder() : ProgramFolder();
}

bool DataFolderIsPerUser()
{
#ifdef TAZMO_PER_USER_DATA
    return true;
#else
    return false;
#endif
}

QString ProgramFolder()
{
    return QCoreApplication::applicationDirPath() + u'/';
}

QString XdgDataHome()
{
    return xdgBase("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString XdgConfigHome()
{
    return xdgBase("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString PerUserDataFolder()
{
    // The application data location of organisation "Zelvix" and application "Tazmo", built
    // here because the application's name is its title, "Zelvix Tazmo", and because Qt would
    // take a relative XDG_DATA_HOME, or "/" for a missing HOME.
    const QString base = XdgDataHome();
    return base.isEmpty() ? QString() : base + QStringLiteral("/Zelvix/Tazmo/");
}

QString DataFolderProblem()
{
    if (!DataFolder().isEmpty())
        return {};
    return QStringLiteral("Your data folder cannot be found: the environment variable HOME is not set "
                          "(nor XDG_DATA_HOME to a full path), so there is nowhere to keep your scores "
                          "and details");
}

void KeepNewFilesPrivate()
{
    ::umask(077);
}

QString CreateDataFolder(const QString &folder)
{
    const QString path = QDir::cleanPath(folder);
    if (!makeFolders(path))
        return QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(path));
    // The program's own folder is the user's to arrange: the files in it are kept private instead.
    if (path != QDir::cleanPath(ProgramFolder()))
        MakePrivate(path);
    return {};
}

void MakePrivate(const QString &path)
{
    // Opened without following a link and without waiting on a pipe; the mode is changed on
    // what was opened, so nothing can be swapped in between.
    const int fd = ::open(QFile::encodeName(QDir::cleanPath(path)).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
        (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) && (info.st_mode & 077) != 0) {
        if (::fchmod(fd, info.st_mode & OwnerOnly) == 0)
            qCInfo(lcFiles).noquote() << "made private (was" << QString::number(info.st_mode & 0777, 8) + "):" << path;
        else
            qCWarning(lcFiles).noquote() << "cannot make private:" << path;
    }
    ::close(fd);
}

QString OutboxFolder(const QString &dataFolder)
{
    return dataFolder + QStringLiteral("outbox/");
}

QString RefusedOutboxFolder(const QString &dataFolder)
{
    return OutboxFolder(dataFolder) + QStringLiteral("refused/");
}
