#pragma once
// A Maildir as any delivery agent leaves it (Postfix, Dovecot's LDA, fetchmail): mails arrive
// in new/, and a mail that has been dealt with lives in cur/ with its flags after ":2,". The
// league marks a mail it filed as seen ("S"), and never deletes one. A mail's file name is
// handled as the file system's bytes, valid UTF-8 or not.
#include "FileResult.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

namespace Maildir {
// Whether `path` holds new/ and cur/; the missing folder told when not.
TFileResult Check(const QString &path);
// The mails still to file: every one in new/, and those in cur/ without the seen flag, as
// "new/NAME" or "cur/NAME", in name order (the delivery time comes first in a Maildir name).
QByteArrayList Pending(const QString &path);
// The name a mail takes in cur/ once seen: "NAME:2,S", or its flags with S added in order.
QByteArray SeenName(const QByteArray &name);
// Moves a filed mail into cur/ with the seen flag. A mail that is gone already was taken by
// another ingest, which is no failure.
TFileResult MarkSeen(const QString &path, const QByteArray &entry);
// The entry as one line of text: UTF-8 as it is; a backslash, a control character (a line
// end among them) and a byte that is not UTF-8 escaped ("\\", "\n", "\x1b", "\xff").
QString Shown(QByteArrayView entry);
}
