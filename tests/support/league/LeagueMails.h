#pragma once
// Score mails for the league's tests and benchmark, made with the game's own record code: an
// honest game (the record library's HonestGame, which replays the game's rules and generator)
// at a player's pace, signed with an install's key, and written as the game mails it.
#include "GameKey.h"
#include "GameReport.h"
#include "MailWriter.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>
#include <QString>
#include <cstdint>

struct TGamePlan {
    QString Nickname = QStringLiteral("annp");
    int Levels = 1;
    uint32_t Random = 0;            // the generator's state at Start
    quint32 Seed = 1;               // picks the player's pace
    int ReactionMs = 420;           // each stage's mean time from one hit to the next, at least
    int PaceSpreadMs = 300;         // and up to this much more
    bool Misses = true;             // clicks beside the armed square in every stage
    QDateTime Finished = QDateTime(QDate(2026, 12, 15), QTime(9, 12, 44), QTimeZone(3600));
};

// A whole honest game as the game records it, with the key's public half inside: each stage
// closed after its hits at a mean of ReactionMs to ReactionMs + PaceSpreadMs - 1 ms a hit.
TGameReport PlayedGame(const TGamePlan &plan, const TGameKey &key);

struct TMailLayout {
    QByteArray MessageId;             // a fresh one when empty
    TTransfer RecordTransfer = TTransfer::Base64;
    TTransfer TextTransfer = TTransfer::QuotedPrintable;
    bool LfOnly = true;               // as a Maildir delivered by Postfix holds it
    QString FirstLine;                // instead of "<total> by : <nickname>"
};

// The three-part score mail: the text the player reads, the record and its signature over
// exactly `json` (the record's own bytes unless a test hands others).
QByteArray ScoreMail(const TGameReport &report, const QByteArray &json, const QByteArray &signature,
                     const TMailLayout &plan = {});
QByteArray SignedScoreMail(const TGameReport &report, const TGameKey &key, const TMailLayout &plan = {});
// An old version's mail: the text alone.
QByteArray TextOnlyScoreMail(int32_t total, const QString &nickname, const QByteArray &messageId);

// A key made in `folder` (file "<name>.key"); fails the program when it cannot be made.
TGameKey MakeKey(const QString &folder, const QString &name);

// Mails built to cost a reader time or memory, as a hostile sender builds them. Each is a
// whole mail; where it can be, a score mail, so that a reader that survives it reads it.
namespace HostileMail {
// "=?a?b?x" repeated to `bytes`: encoded words that never close.
QByteArray NeverClosedWords(qsizetype bytes);
// `mail` (as the writer writes it) with its Subject replaced.
QByteArray WithSubject(QByteArray mail, const QByteArray &subject);
// A score text followed by `parts` attachments, each named `name`.
QByteArray NamedParts(int parts, const QByteArray &name);
// A multipart of `parts` small text parts.
QByteArray ManyParts(int parts);
// A text part inside `depth` multiparts.
QByteArray Nested(int depth);
// A score mail (text, record, a signature nobody made) whose record decodes to `bytes`.
QByteArray LargeRecord(qsizetype bytes);
}
