#include "NoReplace.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

TNoReplace MoveWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return TNoReplace::Moved;
    if (errno == EEXIST)
        return TNoReplace::Taken;
    if (errno != EINVAL && errno != ENOSYS)
        return TNoReplace::Failed;
    // No RENAME_NOREPLACE here (an older kernel, NFS, FAT): a link fails as well on a name
    // that exists, and the old name then goes.
    if (::link(from.constData(), to.constData()) != 0)
        return errno == EEXIST ? TNoReplace::Taken : TNoReplace::Failed;
    ::unlink(from.constData());
    return TNoReplace::Moved;
}
