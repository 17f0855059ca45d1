#include "ScoreRecord.h"

#include "Log.h"

TGameReport TScoreRecord::GameOf(const TGameRecord &played, std::vector<TClick> clicks, uint32_t random,
                                  const QString &programName, const QString &programVersion)
{
    TGameReport report;
    report.ProgramName = programName;
    report.ProgramVersion = programVersion;
    report.Game = QUuid::createUuid();
    report.Played = played;
    report.Clicks = std::move(clicks);
    report.Random = random;
    return report;
}

QList<TAttachment> TScoreRecord::Signed(TGameReport report, const TGameKey &key)
{
    report.PublicKey = key.PublicKey();
    const QByteArray json = report.ToJson();
    return {{QString::fromLatin1(RecordName), "application/json", json},
            {QString::fromLatin1(SignatureName), "application/octet-stream", key.Sign(json).toBase64()}};
}

QList<TAttachment> TScoreRecord::Attachments(const QString &appPath, int32_t score, const QString &nickname,
                                             QString &problem)
{
    problem.clear();
    if (!game)
        return {};
    // A record of another game must never go with this score.
    if (game->Played.Total != score) {
        qCWarning(lcFiles) << "the game record's total" << game->Played.Total << "is not the score sent" << score;
        return {};
    }
    const QString fileName = appPath + QString::fromLatin1(TGameKey::FileName);
    if (!key || keyFile != fileName) {
        key.reset();
        keyFile = fileName;
        TFileValue<TGameKey> loaded = TGameKey::LoadOrCreate(fileName);
        if (!loaded.Ok()) {
            if (!reported.contains(fileName)) {
                reported.insert(fileName);
                problem = QStringLiteral("Your score is sent without its signed game record: %1").arg(loaded.Message());
            }
            return {};
        }
        key = std::move(loaded).Value();
    }
    TGameReport report = *game;
    report.Nickname = nickname;
    const QList<TAttachment> attachments = Signed(report, *key);
    // A record its readers would refuse (a nickname with a tab in it, say) is not sent at all.
    if (const TFileValue<TGameReport> read = TGameReport::FromJson(attachments.first().Data); !read.Ok()) {
        qCWarning(lcFiles) << "the game record is not sent:" << read.Message();
        return {};
    }
    return attachments;
}
