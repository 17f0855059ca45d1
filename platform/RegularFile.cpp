#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
TRegularFile refused(TRegularFile::TRefusal refusal, const QString &reason)
{
    TRegularFile file;
    file.Refusal = refusal;
    file.Reason = reason;
    return file;
}

#ifdef Q_OS_UNIX
QString kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return S_ISREG(mode) ? QString() : QStringLiteral("not a plain file");
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
#endif

QString notAFileReason(const QString &kind)
{
    return QStringLiteral("it is %1, not a file").arg(kind);
}
}

#ifdef Q_OS_UNIX
namespace {
QString notAFile(const QByteArray &path)
{
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return {};
    return kindOf(status.st_mode);
}
}
#endif

QString TRegularFile::NotAFile(const QString &path)
{
#ifdef Q_OS_UNIX
    return notAFile(QFile::encodeName(path));
#else
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("a symbolic link");
    if (info.isDir())
        return QStringLiteral("a folder");
    return info.exists() && !info.isFile() ? QStringLiteral("not a plain file") : QString();
#endif
}

TRegularFile TRegularFile::Open(const QString &path, QFile &reader, QIODevice::OpenMode mode)
{
#ifdef Q_OS_UNIX
    return OpenNative(QFile::encodeName(path), reader, mode);
}

TRegularFile TRegularFile::OpenNative(const QByteArray &path, QFile &reader, QIODevice::OpenMode mode)
{
    TRegularFile file;
    // What is plainly no file is not even opened; the open's own flags cover what changes
    // meanwhile: O_NOFOLLOW refuses a link, O_NONBLOCK keeps a pipe or a device from holding it.
    if (const QString kind = notAFile(path); !kind.isEmpty())
        return refused(kind == QLatin1String("a symbolic link") ? TRefusal::Link : TRefusal::NotRegular,
                       notAFileReason(kind));
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return refused(TRefusal::Missing, QStringLiteral("it does not exist"));
        if (error == ELOOP)
            return refused(TRefusal::Link, notAFileReason(QStringLiteral("a symbolic link")));
        if (const QString kind = notAFile(path); !kind.isEmpty())
            return refused(TRefusal::NotRegular, notAFileReason(kind));
        return refused(TRefusal::Unreadable, errorText(error));
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return refused(TRefusal::NotRegular, notAFileReason(kindOf(status.st_mode)));
    }
    file.Size = qint64(status.st_size);
    file.ModifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    if (!reader.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refused(TRefusal::Unreadable, reader.errorString());
    }
    return file;
#else
    TRegularFile file;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return refused(TRefusal::Missing, QStringLiteral("it does not exist"));
    if (const QString kind = NotAFile(path); !kind.isEmpty())
        return refused(info.isSymLink() ? TRefusal::Link : TRefusal::NotRegular, notAFileReason(kind));
    reader.setFileName(path);
    if (!reader.open(mode))
        return refused(TRefusal::Unreadable, reader.errorString());
    file.Size = reader.size();
    file.ModifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
#endif
    return file;
}

TRegularFile TRegularFile::Read(const QString &path, qint64 maxBytes)
{
    QFile reader;
    TRegularFile file = Open(path, reader);
    if (!file.Ok())
        return file;
    const auto tooLarge = [&] {
        TRegularFile large = refused(TRefusal::TooLarge, QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
        large.Size = file.Size;
        large.ModifiedNs = file.ModifiedNs;
        return large;
    };
    if (file.Size > maxBytes)
        return tooLarge();
    // Read to its end, which a file that grew since it was looked at puts further; one byte more
    // than allowed tells a file that grew too large.
    constexpr qint64 Chunk = 4 * 1024 * 1024;
    file.Bytes.reserve(qsizetype(file.Size) + 1);
    while (file.Bytes.size() <= maxBytes) {
        const QByteArray chunk = reader.read(qMin(Chunk, maxBytes + 1 - file.Bytes.size()));
        if (reader.error() != QFileDevice::NoError)
            return refused(TRefusal::Unreadable, reader.errorString());
        if (chunk.isEmpty())
            break;
        file.Bytes += chunk;
    }
    if (file.Bytes.size() > maxBytes) {
        file.Size = file.Bytes.size();
        return tooLarge();
    }
    return file;
}
