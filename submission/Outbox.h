#pragma once
// The outbox: score mails that could not be handed to the relay yet, kept in the folder
// "outbox" of the data folder, one file "*.eml" per mail in its wire form (header with its
// Date and Message-ID, the dot-stuffed body and the closing ".\r\n"). File names start with
// the UTC time of keeping, so that name order is age order. Mails the server refused for
// good go to "outbox/refused/".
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
    struct TScan {
        QList<TEntry> Waiting;  // oldest first
        QStringList Passed;     // files that are no waiting mail: unreadable, cut short or foreign
    };

    // The outbox of a data folder (the folder ends with its separator).
    void SetFolder(const QString &appPath);
    QString Folder() const { return folder; }
    QString RefusedFolder() const { return folder + QStringLiteral("refused/"); }

    // Writes the mail atomically as a new file and returns its path; on failure returns
    // an empty text and the reason in `error`.
    QString Keep(const TWireMail &mail, const QDateTime &utc, QString &error) const;
    // The waiting mails and the files passed over. A missing outbox is an empty one.
    TScan Scan() const;
    // After the server accepted a mail: deletes its file, or at least renames it so that it
    // is no waiting mail any more. False when neither worked; then this run skips it.
    bool Remove(const QString &path);
    // Moves a mail the server refused for good into the refused folder. False (and skipped
    // for this run) when it cannot be moved; the error says why.
    bool MoveToRefused(const QString &path, QString &error);
    // True the first time a file is named in a report in this run.
    bool FirstReport(const QString &path);

    // A waiting mail from a file's bytes, or nothing when they are not a whole mail in
    // wire form with a sender and recipients this program can use.
    static std::optional<TWireMail> Parse(const QByteArray &data);
    // "yyyyMMddThhmmsszzzZ-<unique part>.eml"
    static QString FileName(const QDateTime &utc);

    static constexpr qint64 MaxSize = 64 * 1024 * 1024;

private:
    QString folder;
    QSet<QString> reported;
    QSet<QString> skipped;  // sent or refused, but still in the folder
};
