#include "Filing.h"

#include "GameKey.h"
#include "GameRules.h"

#include <QCryptographicHash>
#include <span>

namespace {
// The signature covers the record's bytes as the game wrote them. A record sent without a
// transfer encoding may have had its line ends changed on the way, so those two spellings
// are tried as well.
bool signatureVerifies(const QByteArray &json, const QByteArray &signature, const QByteArray &key)
{
    if (TGameKey::Verify(json, signature, key))
        return true;
    if (!json.contains('\n'))
        return false;
    QByteArray lf = json;
    lf.replace("\r\n", "\n");
    if (lf != json && TGameKey::Verify(lf, signature, key))
        return true;
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    return crlf != json && TGameKey::Verify(crlf, signature, key);
}

QString laterRefusal(const TGameReport &report, const TScoreMail &mail, const TCheckSettings &settings)
{
    if (report.Nickname.trimmed() != mail.TextNickname)
        return QStringLiteral("the record and the first line name different players");
    // The total from the stage times first, so that a record's own total that lies is named
    // as such before the first line is compared with it.
    if (auto reason = CheckTotal(report.Played))
        return *reason;
    if (mail.TextTotal != report.Played.Total)
        return QStringLiteral("the first line shows another total than the record");
    if (auto reason = CheckGame(report, settings))
        return *reason;
    return {};
}
}

QByteArray ContentKey(QByteArrayView mail)
{
    // A large mail by its size and the hash of its first megabyte: hashing it all costs a
    // hostile mail's sender nothing and the league time.
    constexpr qsizetype Hashed = 1024 * 1024;
    if (mail.size() <= Hashed)
        return "sha256:" + QCryptographicHash::hash(mail, QCryptographicHash::Sha256).toHex();
    return "size:" + QByteArray::number(mail.size()) + ":sha256:"
        + QCryptographicHash::hash(mail.first(Hashed), QCryptographicHash::Sha256).toHex();
}

QString OutcomeName(TOutcome outcome)
{
    switch (outcome) {
    case TOutcome::Counted:
        return QStringLiteral("counted");
    case TOutcome::Duplicate:
        return QStringLiteral("duplicate");
    case TOutcome::Unverified:
        return QStringLiteral("unverified");
    case TOutcome::Disputed:
        return QStringLiteral("disputed");
    case TOutcome::Refused:
        break;
    }
    return QStringLiteral("refused");
}

QString TFiling::Line() const
{
    return Outcome == TOutcome::Refused || Outcome == TOutcome::Disputed ? OutcomeName(Outcome) + QStringLiteral(": ") + Reason
                                                                         : OutcomeName(Outcome);
}

QByteArray ClicksFingerprint(const std::vector<TClick> &clicks)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("tazmo-clicks 1\n");
    for (const TClick &c : clicks) {
        QByteArray row;
        row.reserve(40);
        row += QByteArray::number(c.Level) + ',' + QByteArray::number(c.Stage) + ',' + QByteArray::number(c.Ms) + ','
            + QByteArray::number(c.Square) + ',' + (c.Hit ? "1," : "0,");
        if (c.Dx)
            row += QByteArray::number(*c.Dx);
        row += ',';
        if (c.Dy)
            row += QByteArray::number(*c.Dy);
        row += '\n';
        hash.addData(row);
    }
    return "sha256:" + hash.result().toHex();
}

void CheckMail(TFiling &filing, QByteArrayView bytes, const TLeagueSettings &settings)
{
    TScoreMail mail = TScoreMail::Read(bytes);
    filing.MessageId = mail.MessageId.isEmpty() ? ContentKey(bytes) : mail.MessageId;
    filing.From = mail.From;
    filing.Subject = mail.Subject;
    filing.FirstLine = mail.FirstLine;
    filing.TextTotal = mail.TextTotal;
    filing.TextNickname = mail.TextNickname;
    filing.Kind = mail.Kind;
    if (mail.Kind == TScoreMail::TKind::Refused) {
        filing.Refusal = mail.Reason;
        return;
    }
    if (mail.Kind == TScoreMail::TKind::TextOnly)
        return;

    TFileValue<TGameReport> report = TGameReport::FromJson(mail.Json);
    filing.Kind = TScoreMail::TKind::Refused;
    if (!report.Ok()) {
        filing.Refusal = QStringLiteral("the record cannot be read: ") + report.Message();
        return;
    }
    if (!signatureVerifies(mail.Json, mail.Signature, report->PublicKey)) {
        filing.Refusal = QString::fromLatin1(GameCheckReason::BadSignature);
        return;
    }
    filing.Kind = TScoreMail::TKind::Signed;
    filing.LaterRefusal = laterRefusal(*report, mail, settings.Check);
    filing.Fingerprint = ClicksFingerprint(report->Clicks);
    filing.Json = mail.Json;
    filing.Report = std::move(report).Value();
}
