#pragma once
// What a mail in the maker's mailbox is to the league: a signed score mail (its text part, the
// record "tazmo-game.json" and its signature "tazmo-game.sig"), an old text-only score mail, or
// something else, with what the refusal list shows of it.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

struct TScoreMail {
    enum class TKind {
        Signed,    // text, record and signature
        TextOnly,  // a score line and nothing to check it by
        Refused,   // damaged, not a score mail, a record without its signature ...
    };
    TKind Kind = TKind::Refused;
    QString Reason;  // why it is refused

    QByteArray MessageId;  // as the header gives it, angle brackets included; empty when none
    QString From, Subject, Date;
    QString FirstLine;     // the text part's first line, as the player's mail reader shows it
    std::optional<int32_t> TextTotal;
    QString TextNickname;

    QByteArray Json;       // the record's bytes after transfer decoding: what was signed
    QByteArray Signature;  // 64 raw bytes

    // The first line of a score text, "86503 by : annp": the total and the nickname.
    static bool ParseScoreLine(const QString &line, int32_t &total, QString &nickname);
    // Reads a whole mail; never fails, a mail it cannot use comes back Refused with the reason.
    static TScoreMail Read(QByteArrayView mail);
    // Only the header of a mail too large to read whole: who sent it, its subject and ID.
    static TScoreMail ReadHeaderOnly(QByteArrayView head);
};
