#include "LeagueMails.h"

#include "GameRules.h"
#include "Tazmo_Lib.h"

#include <QRandomGenerator>
#include <stdexcept>

namespace {
constexpr int CentreSquare = 5;
constexpr int LevelQuestionMs = 1500;  // the level question between the two levels

QByteArray details(const QString &firstLine)
{
    return firstLine.toUtf8() + "\r\n \r\nAnn Player, ann@example.org, +49 30 1234567\r\nMain Street 1, Berlin\r\n";
}
}

TGameReport HonestGame(const TGameSpec &spec, const TGameKey &key)
{
    QRandomGenerator pace(spec.Seed);
    TGameReport report;
    report.ProgramName = QStringLiteral("Zelvix Tazmo");
    report.ProgramVersion = QStringLiteral("1.0");
    report.Game = QUuid::createUuid();
    report.Nickname = spec.Nickname;
    report.Random = spec.Random;
    report.PublicKey = key.PublicKey();
    report.Played.Levels = spec.Levels;
    report.Played.SetFinished(spec.Finished);

    uint32_t random = spec.Random;
    int armed = CentreSquare;
    int64_t ms = 0, stageStart = 0;
    int hitsSinceMiss = 0;
    for (int level = 1; level <= spec.Levels; ++level) {
        if (level == 2) {
            ms += LevelQuestionMs;
            stageStart = ms;
        }
        for (int stage = 1; stage <= TGameRules::StagesPerLevel; ++stage) {
            for (int hit = 0; hit < TGameRules::HitsInStage(level, stage); ++hit) {
                if (spec.MissEvery > 0 && ++hitsSinceMiss >= spec.MissEvery) {
                    hitsSinceMiss = 0;
                    ms += 40 + pace.bounded(60);
                    report.Clicks.push_back({level, stage, ms, 0, false, std::nullopt, std::nullopt});
                }
                const bool outer = armed != CentreSquare;
                ms += outer ? spec.ReactionMs + pace.bounded(220) : 120 + pace.bounded(200);
                report.Clicks.push_back({level, stage, ms, armed, true, int32_t(pace.bounded(11)) - 5, int32_t(pace.bounded(11)) - 5});
                armed = armed == CentreSquare ? RandomBelow(random, 4) + 1 : CentreSquare;
            }
            report.Played.Times[size_t((level - 1) * TGameRules::StagesPerLevel + stage - 1)] = int32_t(ms - stageStart);
            stageStart = ms;
        }
    }
    const std::span<const int32_t> times(report.Played.Times.data(), size_t(spec.Levels * TGameRules::StagesPerLevel));
    report.Played.Total = TGameRules::Total(spec.Levels, times);
    return report;
}

QByteArray ScoreMail(const TGameReport &report, const QByteArray &json, const QByteArray &signature, const TMailSpec &spec)
{
    TMailWriter writer;
    writer.Header.MessageId = spec.MessageId.isEmpty() ? MailText::NewMessageId() : spec.MessageId;
    writer.LfOnly = spec.LfOnly;
    const QString firstLine = spec.FirstLine.isEmpty()
        ? QStringLiteral("%1 by : %2").arg(report.Played.Total).arg(report.Nickname)
        : spec.FirstLine;
    writer.Parts = {{"text/plain; charset=UTF-8", {}, spec.TextTransfer, details(firstLine)},
                    {"application/json", "tazmo-game.json", spec.RecordTransfer, json},
                    {"application/octet-stream", "tazmo-game.sig", TTransfer::SevenBit, signature.toBase64() + "\r\n"}};
    return writer.Write();
}

QByteArray SignedScoreMail(const TGameReport &report, const TGameKey &key, const TMailSpec &spec)
{
    const QByteArray json = report.ToJson();
    return ScoreMail(report, json, key.Sign(json), spec);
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
