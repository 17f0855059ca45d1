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
    QString error;
    auto key = TGameKey::LoadOrCreate(folder + u'/' + name + QStringLiteral(".key"), error);
    if (!key)
        throw std::runtime_error("cannot make a key: " + error.toStdString());
    return *key;
}
