#pragma once
// Giving a file a name nobody holds, in one step: never over a file already there, never two
// names that both stay. The outbox's mail, the Maildir's mail and the install's key are put
// in place by it.
#include <QByteArray>

enum class TNoReplace {
    Moved,   // `to` is the file that was `from`; `from` is gone
    Taken,   // `to` was there: both stay as they were
    Failed,  // nothing moved; errno says why
};

// Renames `from` to `to` unless `to` exists (both in one file system, as the file system's
// bytes). A file system that cannot refuse in the rename itself gets a hard link and an unlink
// of the old name, which refuses the same way.
TNoReplace MoveWithoutReplacing(const QByteArray &from, const QByteArray &to);
