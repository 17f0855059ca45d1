#include "LeagueMails.h"

#include "GameRules.h"
#include "HonestGame.h"

#include <QRandomGenerator>
#include <stdexcept>

namespace {
QByteArray details(const QString &firstLine)
{
    return firstLine.toUtf8() + "\r\n \r\nAnn Player, ann@example.org, +49 30 1234567\r\nMain Street 1, Berlin\r\n";
}
}

TGameReport PlayedGame(const TGamePlan &plan, const TGameKey &key)
{
    QRandomGenerator pace(plan.Seed);
    THonestGame game;
    game.Nickname = plan.Nickname;
    game.Random = plan.Random;
    game.Misses = plan.Misses;
    for (int level = 1; level <= plan.Levels; ++level)
        for (int stage = 1; stage <= TGameRules::StagesPerLevel; ++stage)
            game.StageTimes.push_back(TGameRules::HitsInStage(level, stage) * (plan.ReactionMs + int32_t(pace.bounded(std::max(1, plan.PaceSpreadMs)))));
    TGameReport report = HonestGame(game);
    report.Played.SetFinished(plan.Finished);
    report.PublicKey = key.PublicKey();
    return report;
}

QByteArray ScoreMail(const TGameReport &report, const QByteArray &json, const QByteArray &signature, const TMailLayout &plan)
{
    TMailWriter writer;
    writer.Header.MessageId = plan.MessageId.isEmpty() ? MailText::NewMessageId() : plan.MessageId;
    writer.LfOnly = plan.LfOnly;
    const QString firstLine = plan.FirstLine.isEmpty()
        ? QStringLiteral("%1 by : %2").arg(report.Played.Total).arg(report.Nickname)
        : plan.FirstLine;
    writer.Parts = {{"text/plain; charset=UTF-8", {}, plan.TextTransfer, details(firstLine)},
                    {"application/json", "tazmo-game.json", plan.RecordTransfer, json},
                    {"application/octet-stream", "tazmo-game.sig", TTransfer::SevenBit, signature.toBase64() + "\r\n"}};
    return writer.Write();
}

QByteArray SignedScoreMail(const TGameReport &report, const TGameKey &key, const TMailLayout &plan)
{
    const QByteArray json = report.ToJson();
    return ScoreMail(report, json, key.Sign(json), plan);
}

QByteArray TextOnlyScoreMail(int32_t total, const QString &nickname, const QByteArray &messageId)
{
    TMailWriter writer;
    writer.Header.MessageId = messageId;
    writer.LfOnly = true;
    writer.Parts = {{"text/plain; charset=UTF-8", {}, TTransfer::QuotedPrintable,
                     details(QStringLiteral("%1 by : %2").arg(total).arg(nickname))}};
    return writer.Write();
}

TGameKey MakeKey(const QString &folder, const QString &name)
{
    TFileValue<TGameKey> key = TGameKey::LoadOrCreate(folder + u'/' + name + QStringLiteral(".key"));
    if (!key.Ok())
        throw std::runtime_error("cannot make a key: " + key.Message().toStdString());
    return std::move(key).Value();
}

namespace HostileMail {
QByteArray NeverClosedWords(qsizetype bytes)
{
    QByteArray words;
    words.reserve(bytes + 8);
    while (words.size() < bytes)
        words += "=?a?b?x";
    words.truncate(bytes);
    return words;
}

QByteArray WithSubject(QByteArray mail, const QByteArray &subject)
{
    const qsizetype at = mail.indexOf("Subject: ");
    const qsizetype end = mail.indexOf('\n', at);
    const qsizetype cr = end > 0 && mail[end - 1] == '\r' ? 1 : 0;
    return mail.replace(at, end - cr - at, "Subject: " + subject);
}

QByteArray NamedParts(int parts, const QByteArray &name)
{
    TMailWriter writer;
    writer.Header.MessageId = MailText::NewMessageId();
    writer.Parts = {{"text/plain; charset=UTF-8", {}, TTransfer::SevenBit, details(QStringLiteral("86503 by : annp"))}};
    for (int i = 0; i < parts; ++i)
        writer.Parts.push_back({"application/octet-stream", name, TTransfer::Base64, "attachment"});
    return writer.Write();
}

QByteArray ManyParts(int parts)
{
    QByteArray mail = "Subject: many\r\nMessage-ID: " + MailText::NewMessageId()
        + "\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n\r\n86503 by : annp\r\n";
    for (int i = 1; i < parts; ++i)
        mail += "--x\r\n\r\npart\r\n";
    return mail + "--x--\r\n";
}

QByteArray Nested(int depth)
{
    QByteArray mail = "Content-Type: text/plain\r\n\r\n86503 by : annp\r\n";
    for (int i = 0; i < depth; ++i) {
        const QByteArray b = "b" + QByteArray::number(i);
        mail = "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n" + mail + "\r\n--" + b + "--\r\n";
    }
    return "Subject: deep\r\nMessage-ID: " + MailText::NewMessageId() + "\r\n" + mail;
}

QByteArray LargeRecord(qsizetype bytes)
{
    TMailWriter writer;
    writer.Header.MessageId = MailText::NewMessageId();
    writer.Parts = {{"text/plain; charset=UTF-8", {}, TTransfer::SevenBit, details(QStringLiteral("86503 by : annp"))},
                    {"application/json", "tazmo-game.json", TTransfer::Base64, QByteArray(bytes, ' ')},
                    {"application/octet-stream", "tazmo-game.sig", TTransfer::SevenBit, QByteArray(64, '\x07').toBase64() + "\r\n"}};
    return writer.Write();
}
}
