#pragma once
// The outbox: score mails that could not be handed to the relay yet, kept in the folder
// "outbox" of the data folder, one file "*.eml" per mail in its wire form (header with its
// Date and Message-ID, the dot-stuffed body and the closing ".\r\n"). File names start with
// the UTC time of keeping, so that name order is age order. Mails the server refused for
// good go to "outbox/refused/". Every file is written under a temporary name and synced to
// the disk with its folder before it takes its name, so that a kept mail outlives a kill or
// a power cut the moment keeping it succeeded.
#include "FileResult.h"
#include "NMSMTP.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// A mail this copy of the program is sending: its file, renamed to "<name>.claimed-<pid>", and
// a lock on that file. The system lets go of the lock when the process ends, however it ends:
// a claim nobody holds is taken back by the next scan, whatever process now has that ID.
// Dropping the object lets go of the lock and leaves the file as it is.
class TClaim {
public:
    TClaim() = default;
    TClaim(TClaim &&other) noexcept;
    TClaim &operator=(TClaim &&other) noexcept;
    TClaim(const TClaim &) = delete;
    TClaim &operator=(const TClaim &) = delete;
    ~TClaim();

    explicit operator bool() const { return !path.isEmpty(); }
    const QString &Path() const { return path; }

private:
    friend class TOutbox;
    TClaim(QString path, int lock) : path(std::move(path)), lock(lock) {}
    void LetGo();

    QString path;
    int lock = -1;
};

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
    QString RefusedFolder() const { return refusedFolder; }

    // Writes the mail as a new file, synced to the disk, whose path goes into `kept`.
    TFileResult Keep(const TWireMail &mail, const QDateTime &utc, QString &kept) const;
    // The same, the new file claimed for this copy of the program from its first byte on: it
    // is sent from there and removed once the server has accepted it.
    TFileResult KeepClaimed(const TWireMail &mail, const QDateTime &utc, TClaim &claim) const;
    // The waiting mails and the files passed over. Only a mail to the score mailbox alone is
    // ours to send; its sender may be an address the player has changed since. A missing
    // outbox is an empty one. Claims no process holds any more are given back to the waiting
    // mails first, and so is a whole mail a copy was ended while it kept (a cut one goes).
    TScan Scan(const QString &mailbox);
    // Claims a waiting mail for this copy of the program before it is sent (TClaim), so that
    // two copies on one folder never send it at once. Empty when another copy has it or it
    // is gone.
    static TClaim Claim(const QString &path);
    // Gives a claimed mail back to the waiting ones, for a later connection.
    static void Release(TClaim claim);
    // After the server accepted a claimed mail: deletes its file, or at least renames it so that
    // it is no waiting mail any more; one gone already is fine. When neither worked, this run
    // skips it, and the report asks the player to delete it.
    TFileResult Remove(TClaim claim);
    // A claimed mail that is not to be sent after all (the server refused it for good while
    // the player looks on): deleted, or given back when it cannot be.
    static void Discard(TClaim claim);
    // Moves a claimed mail the server refused for good into the refused folder, under its
    // waiting name. One that cannot be moved is reported and skipped for the rest of this run.
    TFileResult MoveToRefused(TClaim claim);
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
    void takeBackUnheld() const;
    TFileResult write(const TWireMail &mail, const QDateTime &utc, bool claimed, QString &kept, int *lock) const;

    QString folder;
    QString refusedFolder;
    QSet<QString> reported;
    QSet<QString> skipped;  // sent or refused, but still in the folder
};
