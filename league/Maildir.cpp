#include "Maildir.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString Info = QStringLiteral(":2,");

bool moveNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without RENAME_NOREPLACE: the Maildir way, a link and then an unlink.
    if (::link(source.constData(), target.constData()) != 0)
        return false;
    ::unlink(source.constData());
    return true;
}

QStringList filesIn(const QString &folder)
{
    QStringList names;
    // Hidden files are a delivery agent's work in progress, never a mail.
    QDirIterator it(folder, QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        names += it.fileName();
    }
    std::sort(names.begin(), names.end());
    return names;
}
}

namespace Maildir {
bool Check(const QString &path, QString &error)
{
    for (const char *sub : {"new", "cur"})
        if (!QFileInfo(path + u'/' + QLatin1String(sub)).isDir()) {
            error = QStringLiteral("%1 is no Maildir: it has no %2/ folder").arg(path, QLatin1String(sub));
            return false;
        }
    return true;
}

QStringList Pending(const QString &path)
{
    QStringList entries;
    for (const QString &name : filesIn(path + QStringLiteral("/new")))
        entries += QStringLiteral("new/") + name;
    for (const QString &name : filesIn(path + QStringLiteral("/cur"))) {
        const qsizetype info = name.lastIndexOf(Info);
        if (info < 0 || !name.mid(info + Info.size()).contains(u'S'))
            entries += QStringLiteral("cur/") + name;
    }
    return entries;
}

QString SeenName(const QString &name)
{
    const qsizetype info = name.lastIndexOf(Info);
    if (info < 0)
        return name + Info + u'S';
    QString flags = name.mid(info + Info.size());
    if (!flags.contains(u'S')) {
        flags += u'S';
        std::sort(flags.begin(), flags.end());
    }
    return name.left(info) + Info + flags;
}

bool MarkSeen(const QString &path, const QString &entry, QString &error)
{
    const QString name = entry.mid(entry.indexOf(u'/') + 1);
    const QString from = path + u'/' + entry;
    const QString seen = SeenName(name);
    for (int copy = 0; copy < 100; ++copy) {
        // A mail already there under that name is never replaced: this one takes another name.
        QString target = seen;
        if (copy > 0)
            target.insert(target.lastIndexOf(Info), u'.' + QString::number(copy));
        const QString to = path + QStringLiteral("/cur/") + target;
        if (from == to)
            return true;
        if (moveNoReplace(from, to))
            return true;
        if (errno == ENOENT)  // another ingest took it
            return true;
        if (errno != EEXIST)
            break;
    }
    error = QStringLiteral("cannot move %1 to cur/: %2").arg(entry, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}
}
