#pragma once
// The outbox: score mails that could not be handed to the relay yet, kept in the folder
// "outbox" of the data folder, one file "*.eml" per mail in its wire form (header with its
// Date and Message-ID, the dot-stuffed body and the closing ".\r\n"). File names start with
// the UTC time of keeping, so that name order is age order. Mails the server refused for
// good go to "outbox/refused/".
#include "FileResult.h"
#include "NMSMTP.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

class TOutbox {
public:
    struct TEntry {
        QString Path;
        TWireMail Mail;
    };
    // A file of the outbox that is not sent, and why.
    struct TPassed {
        QString Path;
        QString Reason;
    };
    struct TScan {
        QList<TEntry> Waiting;  // oldest first
        QList<TPassed> Passed;  // files that are no waiting mail: unreadable, cut short or not ours
    };

    // The outbox of a data folder (the folder ends with its separator).
    void SetFolder(const QString &appPath);
    QString Folder() const { return folder; }
    QString RefusedFolder() const { return folder + QStringLiteral("refused/"); }

    // Writes the mail atomically as a new file, whose path goes into `kept`.
    TFileResult Keep(const TWireMail &mail, const QDateTime &utc, QString &kept) const;
    // The waiting mails and the files passed over. Only a mail to the score mailbox alone is
    // ours to send; its sender may be an address the player has changed since. A missing
    // outbox is an empty one. Mails claimed by a copy of the program that is no longer running
    // are given back to the waiting ones first.
    TScan Scan(const QString &mailbox);
    // Claims a waiting mail for this copy of the program before it is sent, by renaming it to
    // a name no other copy takes; so two copies on one folder never send it twice. The claimed
    // path, or an empty text when another copy has it or it is gone.
    static QString Claim(const QString &path);
    // Gives a claimed mail back to the waiting ones, for a later connection.
    static void Release(const QString &claimed);
    // After the server accepted a claimed mail: deletes its file, or at least renames it so that
    // it is no waiting mail any more; one gone already is fine. When neither worked, this run
    // skips it, and the report asks the player to delete it.
    TFileResult Remove(const QString &claimed);
    // Moves a claimed mail the server refused for good into the refused folder, under its
    // waiting name. One that cannot be moved is reported and skipped for the rest of this run.
    TFileResult MoveToRefused(const QString &claimed);
    // True the first time a file is named in a report in this run.
    bool FirstReport(const QString &path);

    // A waiting mail from a file's bytes, or nothing when they are not a whole mail in
    // wire form with a sender and recipients this program can use.
    static std::optional<TWireMail> Parse(const QByteArray &data);
    // "yyyyMMddThhmmsszzzZ-<unique part>.eml"
    static QString FileName(const QDateTime &utc);
    // The waiting mail's path of a claimed one.
    static QString WaitingPath(const QString &claimed);

    static constexpr qint64 MaxSize = 64 * 1024 * 1024;

private:
    void takeBackDeadClaims() const;

    QString folder;
    QSet<QString> reported;
    QSet<QString> skipped;  // sent or refused, but still in the folder
};
