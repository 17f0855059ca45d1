#pragma once
// One mail on its way into the league: what the mail says, what the checks that need no
// database found, and, once filed, what became of it.
#include "GameCheck.h"
#include "GameReport.h"
#include "ScoreMail.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <optional>

enum class TOutcome { Counted, Duplicate, Unverified, Refused, Disputed };
// "counted", "duplicate", "unverified", "refused", "disputed": as ingest prints it and the
// database keeps it.
QString OutcomeName(TOutcome outcome);

struct TFiling {
    QByteArray Entry;      // the mail's file in the Maildir ("new/NAME"), as the file system's bytes
    QString File;          // the same as one line of text, as ingest prints it and the league keeps it
    QByteArray MessageId;  // the mail's Message-ID, or "sha256:..." of its bytes when it has none
    QString From, Subject, FirstLine;
    std::optional<int32_t> TextTotal;
    QString TextNickname;
    qint64 Received = 0;   // when it was filed, seconds since 1970 UTC

    TScoreMail::TKind Kind = TScoreMail::TKind::Refused;
    QString Refusal;       // a refusal found before the nickname check (damage, signature)

    // A signed record that verified: what the nickname check and the counting need.
    std::optional<TGameReport> Report;
    QByteArray Json;         // the record's bytes as signed, kept as the game's evidence
    QByteArray Fingerprint;  // ClicksFingerprint() of its clicks
    QString LaterRefusal;  // the first check after the nickname's that failed, if any

    TOutcome Outcome = TOutcome::Refused;
    QString Reason;        // for a refusal or a dispute
    // "counted", "duplicate", "unverified", "refused: <reason>", "disputed: <reason>"
    QString Line() const;
};

struct TLeagueSettings {
    TCheckSettings Check;
    qint64 MaxMailBytes = 10 * 1024 * 1024;
    int BatchSize = 500;  // mails filed in one transaction
    // A mail refused for what it holds is left unseen for the next run while it changed less
    // than this long ago: a writer that does not use tmp/ may not have finished it.
    qint64 SettleSecs = 60;
};

// Reads the mail and runs every check that needs no database, in the league's order: the mail
// itself, the record, its signature; then, kept for after the nickname check, the totals
// against the stage times and the first line, and the whole game.
void CheckMail(TFiling &filing, QByteArrayView mail, const TLeagueSettings &settings);

// What knows a game whatever its UUID or key: "sha256:" and the hex SHA-256 of its clicks in a
// canonical form (one line per click: level, stage, ms, square, hit, dx, dy).
QByteArray ClicksFingerprint(const std::vector<TClick> &clicks);

// What names a mail without a Message-ID: "sha256:<hash of its bytes>", or for a mail over a
// megabyte "size:<bytes>:sha256:<hash of its first megabyte>".
QByteArray ContentKey(QByteArrayView mail);

// The refusal a filing gets when its nickname is held by another key.
extern const QString NicknameHeld;
