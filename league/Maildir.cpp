#include "Maildir.h"

#include "NoReplace.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray Info = ":2,";

// The names in a folder as the file system holds them: everything but folders and hidden files
// (a delivery agent's work in progress, never a mail).
QByteArrayList filesIn(const QByteArray &folder)
{
    QByteArrayList names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        bool folderEntry = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            folderEntry = ::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
        }
        if (!folderEntry)
            names += QByteArray(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The length of the UTF-8 sequence at `at`, or 0 when the bytes there are not one (a stray
// continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
int utf8Length(QByteArrayView bytes, qsizetype at)
{
    const uchar lead = uchar(bytes[at]);
    int length = 0;
    char32_t value = 0, least = 0;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const uchar next = uchar(bytes[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}
}

namespace Maildir {
TFileResult Check(const QString &path)
{
    for (const char *sub : {"new", "cur"})
        if (!QFileInfo(path + u'/' + QLatin1String(sub)).isDir())
            return TFileProblem{path, QStringLiteral("%1 is no Maildir: it has no %2/ folder").arg(path, QLatin1String(sub)), {}};
    return {};
}

QByteArrayList Pending(const QString &path)
{
    const QByteArray root = QFile::encodeName(path);
    QByteArrayList entries;
    for (const QByteArray &name : filesIn(root + "/new"))
        entries += "new/" + name;
    for (const QByteArray &name : filesIn(root + "/cur")) {
        const qsizetype info = name.lastIndexOf(Info);
        if (info < 0 || !name.mid(info + Info.size()).contains('S'))
            entries += "cur/" + name;
    }
    return entries;
}

QByteArray SeenName(const QByteArray &name)
{
    const qsizetype info = name.lastIndexOf(Info);
    if (info < 0)
        return name + Info + 'S';
    QByteArray flags = name.mid(info + Info.size());
    if (!flags.contains('S')) {
        flags += 'S';
        std::sort(flags.begin(), flags.end());
    }
    return name.left(info) + Info + flags;
}

TFileResult MarkSeen(const QString &path, const QByteArray &entry)
{
    const QByteArray root = QFile::encodeName(path);
    const QByteArray name = entry.mid(entry.indexOf('/') + 1);
    const QByteArray from = root + '/' + entry;
    const QByteArray seen = SeenName(name);
    for (int copy = 0; copy < 100; ++copy) {
        // A mail already there under that name is never replaced: this one takes another name.
        QByteArray target = seen;
        if (copy > 0)
            target.insert(target.lastIndexOf(Info), '.' + QByteArray::number(copy));
        const QByteArray to = root + "/cur/" + target;
        if (from == to)
            return {};
        const TNoReplace moved = MoveWithoutReplacing(from, to);
        if (moved == TNoReplace::Moved || (moved == TNoReplace::Failed && errno == ENOENT))  // ENOENT: another ingest took it
            return {};
        if (moved == TNoReplace::Failed)
            break;
    }
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    return TFileProblem{path + u'/' + Shown(entry), QStringLiteral("cannot move %1 to cur/: %2").arg(Shown(entry), reason), reason};
}

QString Shown(QByteArrayView entry)
{
    QString out;
    out.reserve(entry.size());
    auto escaped = [&](uchar byte) { out += QStringLiteral("\\x%1").arg(uint(byte), 2, 16, QLatin1Char('0')); };
    for (qsizetype at = 0; at < entry.size();) {
        const uchar c = uchar(entry[at]);
        const int length = utf8Length(entry, at);
        if (length == 0) {
            escaped(c);
            ++at;
            continue;
        }
        if (length == 1) {
            if (c == '\\')
                out += QLatin1String("\\\\");
            else if (c == '\n')
                out += QLatin1String("\\n");
            else if (c == '\r')
                out += QLatin1String("\\r");
            else if (c == '\t')
                out += QLatin1String("\\t");
            else if (c < 0x20 || c == 0x7F)
                escaped(c);
            else
                out += QLatin1Char(char(c));
            ++at;
            continue;
        }
        const QString character = QString::fromUtf8(entry.sliced(at, length));
        const char32_t code = character.toUcs4().value(0);
        // C1 controls and the line and paragraph separators end a line as well.
        if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
            for (int i = 0; i < length; ++i)
                escaped(uchar(entry[at + i]));
        } else {
            out += character;
        }
        at += length;
    }
    return out;
}
}
