#pragma once
// A Maildir as any delivery agent leaves it (Postfix, Dovecot's LDA, fetchmail): mails arrive
// in new/, and a mail that has been dealt with lives in cur/ with its flags after ":2,". The
// league marks a mail it filed as seen ("S"), and never deletes one.
#include <QString>
#include <QStringList>

namespace Maildir {
// Whether `path` holds new/ and cur/; false with the reason.
bool Check(const QString &path, QString &error);
// The mails still to file: every one in new/, and those in cur/ without the seen flag, as
// "new/NAME" or "cur/NAME", in name order (the delivery time comes first in a Maildir name).
QStringList Pending(const QString &path);
// The name a mail takes in cur/ once seen: "NAME:2,S", or its flags with S added in order.
QString SeenName(const QString &name);
// Moves a filed mail into cur/ with the seen flag. A mail that is gone already was taken by
// another ingest, which is no failure.
bool MarkSeen(const QString &path, const QString &entry, QString &error);
}
