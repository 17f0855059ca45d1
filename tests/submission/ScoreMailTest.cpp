// The score mail through the real submission window and the loopback server: the signed record
// of the game behind the same text, outside readers' verdict on it, the key kept private, a kept
// mail with its record, a relay that takes its time to accept the mail, the Cancel of that wait,
// and a relay that asks to try later.
#include "HonestGame.h"
#include "KeyFileSupport.h"
#include "ScopedEnv.h"
#include "SubmissionFixture.h"
#include "TestNames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QTimer>

namespace {
const QString Kept = "Your score could not be sent now. It is kept and will be sent the next time the Zelvix "
                     "server can be reached.";
const QString Waiting = "Waiting for the Zelvix server to accept the score";

class ScoreMail : public SubmissionFixture {
protected:
    // A relay that answers the end of the mail after `seconds`; the text itself may take no
    // more than the old limit on text and answer together, scaled down.
    void UseSlowRelay(SmtpTestServer &relay, double seconds, int finalReplyMs)
    {
        SmtpTestServer::Options options;
        options.Delays["TEXT"] = seconds;
        relay.Start(options);
        env.Set("TAZMO_SMTP_TRANSFER_TIMEOUT_MS", "300");
        env.Set("TAZMO_SMTP_FINAL_REPLY_TIMEOUT_MS", QByteArray::number(finalReplyMs));
        Recreate(relay.Port());
    }

    QStringList KeptMails() const { return QDir(dir.File("outbox")).entryList({"*.eml"}, QDir::Files, QDir::Name); }

    // Runs action from the event loop once the window shows that it waits for the relay.
    static void WhenWaiting(TfrmSendScore &w, std::function<void()> action)
    {
        auto *poll = new QTimer(&w);
        QObject::connect(poll, &QTimer::timeout, poll, [&w, poll, action] {
            if (!Peer(w).btnCancel()->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            action();
        });
        poll->start(20);
    }

    static QByteArray Unstuffed(QByteArray wire)
    {
        EXPECT_TRUE(wire.endsWith("\r\n.\r\n"));
        wire.chop(3);
        wire.replace("\r\n..", "\r\n.");
        return wire;
    }

    // The install's public key, as its key file states it.
    QByteArray PublicKey() const
    {
        const QList<QByteArray> lines = dir.Read(KeyName).split('\n');
        return lines.size() > 2 && lines[2].startsWith("public: ") ? QByteArray::fromBase64(lines[2].mid(8)) : QByteArray();
    }

    // The record the mail should carry for game: the mail's nickname and the install's key in it.
    TGameReport AsMailed(TGameReport game) const
    {
        game.Nickname = "annie";
        game.PublicKey = PublicKey();
        return game;
    }

    static TGameReport Read(const QByteArray &json)
    {
        const TFileValue<TGameReport> read = TGameReport::FromJson(json);
        EXPECT_TRUE(read.Ok()) << read.Message().toStdString();
        return read.Ok() ? read.Value() : TGameReport();
    }

    const QString KeyName = QString::fromLatin1(TGameKey::FileName);
    ScopedEnv env;
};

// A reader outside this program (Python's jsonschema on the schema in docs/, PyNaCl for the
// signature) on records written with their signatures beside them: its verdict on each.
QMap<QString, QString> ReadOutside(const QMap<QString, std::pair<QByteArray, QByteArray>> &records)
{
    TempDir folder;
    const QString source = qEnvironmentVariable("TAZMO_TEST_SOURCE_DIR");
    EXPECT_FALSE(source.isEmpty()) << "TAZMO_TEST_SOURCE_DIR is not set";
    QStringList arguments{source + "/tests/record/read_record.py", source + "/docs/game-record.schema.json"};
    for (auto it = records.begin(); it != records.end(); ++it) {
        folder.Write(it.key(), it.value().first);
        folder.Write(it.key() + ".sig", it.value().second);
        arguments << folder.File(it.key());
    }
    QProcess python;
    python.start("/usr/bin/python3", arguments);
    EXPECT_TRUE(python.waitForFinished(120000));
    const QString out = QString::fromUtf8(python.readAllStandardOutput());
    EXPECT_EQ(python.exitCode(), 0) << out.toStdString() << python.readAllStandardError().toStdString();
    QMap<QString, QString> verdicts;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts))
        verdicts.insert(line.section(": ", 0, 0), line.section(": ", 1));
    return verdicts;
}

TEST_F(ScoreMail, CarriesTheGamesSignedRecordBehindTheTextOfToday)
{
    const TGameReport game = HonestGame({TargetTimes(2), 42});
    Show(game.Played.Total, [&](TfrmSendScore &w) { Send(w); });  // no record: the text alone
    EXPECT_FALSE(dir.Exists(KeyName));
    offeredGame = game;
    QStringList memo;
    EXPECT_EQ(Show(game.Played.Total, [&](TfrmSendScore &w) {
                  memo = MemoLines(w);
                  Send(w);
              }),
              TModalResult::Ok);
    EXPECT_TRUE(boxes.Messages().isEmpty());

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 2u);
    const auto &plain = messages[0], &mixed = messages[1];
    EXPECT_TRUE(plain.Defects.isEmpty()) << plain.Defects.join('\n').toStdString();
    EXPECT_TRUE(mixed.Defects.isEmpty()) << mixed.Defects.join('\n').toStdString();
    ASSERT_EQ(plain.Parts.size(), 1u);
    ASSERT_EQ(mixed.Parts.size(), 3u);

    // Part 1: the memo's lines, exactly the text the mail held before it had a record.
    EXPECT_EQ(mixed.Parts[0].ContentType, "text/plain");
    EXPECT_EQ(mixed.Parts[0].Content, (memo.join("\r\n") + "\r\n").toUtf8());
    EXPECT_EQ(mixed.Parts[0].Content, plain.Parts[0].Content);
    EXPECT_TRUE(mixed.Body().contains("\r\n\r\n" + plain.Body() + "\r\n--"));

    // Part 2: the record of the game that was sent; part 3: its signature.
    const auto &record = mixed.Parts[1], &signature = mixed.Parts[2];
    EXPECT_EQ(record.ContentType, "application/json");
    EXPECT_EQ(record.FileName, "tazmo-game.json");
    EXPECT_EQ(record.Disposition, "attachment");
    EXPECT_EQ(signature.ContentType, "application/octet-stream");
    EXPECT_EQ(signature.FileName, "tazmo-game.sig");
    EXPECT_EQ(signature.Disposition, "attachment");
    ASSERT_EQ(PublicKey().size(), 32);
    EXPECT_EQ(Read(record.Content), AsMailed(game));
    EXPECT_EQ(record.Content, AsMailed(game).ToJson());

    QByteArray changed = record.Content;
    changed[changed.indexOf("\"annie\"") + 1] = 'A';
    const auto verdicts = ReadOutside({{"Mailed", {record.Content, signature.Content}},
                                       {"OneByteChanged", {changed, signature.Content}}});
    EXPECT_EQ(verdicts.value("Mailed"), "schema valid, signature good");
    EXPECT_EQ(verdicts.value("OneByteChanged"), "schema valid, signature bad");

    EXPECT_EQ(ModeOf(dir.File(KeyName)), mode_t(0600));
    const QList<QByteArray> secrets = SecretSpellings(dir.Read(KeyName));
    ASSERT_EQ(secrets.size(), 3);
    EXPECT_FALSE(HoldsAny(mixed.Data, secrets));
    for (const auto &part : mixed.Parts)
        EXPECT_FALSE(HoldsAny(part.Content, secrets)) << part.ContentType.toStdString();
}

TEST_F(ScoreMail, AKeptMailGoesLaterWithItsRecordAndSignatureByteForByte)
{
    server.Stop();
    const TGameReport game = HonestGame({TargetTimes(1), 9});
    offeredGame = game;
    boxes.QueueAnswer(TModalResult::Ok);  // "Connection Required. Connect?"
    Show(game.Played.Total, [&](TfrmSendScore &w) { Send(w); });
    EXPECT_EQ(boxes.Messages().value(boxes.Messages().size() - 1), Kept);
    ASSERT_EQ(KeptMails().size(), 1);
    const QByteArray kept = dir.Read("outbox/" + KeptMails()[0]);

    SmtpTestServer up;
    up.Start();
    Peer(frmSendScore).NMSMTP1().Port = up.Port();
    offeredGame = std::nullopt;
    Show(1, [&](TfrmSendScore &w) { w.reject(); });
    const auto messages = up.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const auto &mail = messages[0];
    EXPECT_EQ(mail.Data, Unstuffed(kept));
    EXPECT_TRUE(mail.Defects.isEmpty()) << mail.Defects.join('\n').toStdString();
    ASSERT_EQ(mail.Parts.size(), 3u);
    EXPECT_EQ(Read(mail.Parts[1].Content), AsMailed(game));
    EXPECT_TRUE(TGameKey::Verify(mail.Parts[1].Content, QByteArray::fromBase64(mail.Parts[2].Content), PublicKey()));
}

TEST_F(ScoreMail, AKeyFileThatCannotBeReadIsToldOnceAndTheTextGoesAlone)
{
    const QByteArray damaged = "TAZMO-ED25519-KEY 1\nsecret: not a key\n";
    dir.Write(KeyName, damaged);
    const TGameReport game = HonestGame({TargetTimes(1), 9});
    offeredGame = game;
    for (int showing = 0; showing < 2; ++showing)
        EXPECT_EQ(Show(game.Played.Total, [&](TfrmSendScore &w) { Send(w); }), TModalResult::Ok);
    EXPECT_EQ(boxes.Messages(),
              QStringList{QString("Your score is sent without its signed game record: The key file %1 is damaged")
                              .arg(dir.File(KeyName))});
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto &mail : messages) {
        EXPECT_EQ(mail.Parts.size(), 1u);
        EXPECT_EQ(mail.Header("Content-Type"), "text/plain; charset=UTF-8");
    }
    EXPECT_TRUE(dir.Read(KeyName) == damaged) << "what could not be read is left as it is";
}

TEST_F(ScoreMail, ARelayThatAnswersTheMailsEndLateGetsOneDeliveryAndASuccess)
{
    SmtpTestServer slow;
    UseSlowRelay(slow, 1.5, 20000);
    QString status;
    bool cancelShown = false, changeShown = true;
    const TModalResult result = Show(86503, [&](TfrmSendScore &w) {
        WhenWaiting(w, [&] {
            status = Status(w);
            cancelShown = Peer(w).btnCancel()->isVisible();
            changeShown = Peer(w).btnChange()->isVisible();
        });
        Send(w);
    });
    EXPECT_EQ(result, TModalResult::Ok);
    EXPECT_EQ(status, Waiting);
    EXPECT_TRUE(cancelShown);
    EXPECT_FALSE(changeShown) << "Cancel stands in the place of Change info";
    EXPECT_EQ(Status(*frmSendScore), "Success");
    EXPECT_TRUE(Peer(frmSendScore).btnCancel()->isHidden());
    EXPECT_FALSE(Peer(frmSendScore).btnChange()->isHidden());
    EXPECT_TRUE(boxes.Messages().isEmpty());
    EXPECT_EQ(slow.Messages().size(), 1u);
    EXPECT_EQ(slow.Sessions(), 1);
    // The mail was in the outbox while it went out, and left it once accepted.
    EXPECT_EQ(QDir(dir.File("outbox")).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList())
        << "delivered once: nothing kept to go again";
}

// How the player stops waiting: the Cancel button, or closing the window.
struct StopWaiting {
    const char *name;
    std::function<void(TfrmSendScore &)> stop;
};

class ScoreMailStopWaiting : public ScoreMail, public ::testing::WithParamInterface<StopWaiting> {};

TEST_P(ScoreMailStopWaiting, KeepsTheMailWhichGoesLaterByteForByte)
{
    SmtpTestServer slow;
    UseSlowRelay(slow, 4, 20000);
    QElapsedTimer clock;
    clock.start();
    Show(86503, [&](TfrmSendScore &w) {
        WhenWaiting(w, [&] { GetParam().stop(w); });
        Send(w);
        if (w.isVisible())
            w.reject();
    });
    EXPECT_LT(clock.elapsed(), 3500) << "the wait ends when the player says so";
    EXPECT_EQ(boxes.Messages(), QStringList{Kept});
    EXPECT_TRUE(boxes.Errors().isEmpty());
    EXPECT_TRUE(Peer(frmSendScore).btnCancel()->isHidden());
    ASSERT_EQ(KeptMails().size(), 1);
    const QByteArray kept = dir.Read("outbox/" + KeptMails()[0]);
    EXPECT_TRUE(kept.contains("86503 by : annie\r\n"));

    // At the next showing the kept mail goes first, as it was; the cancelled copy may have
    // arrived too, which the maker tells apart by its Message-ID.
    SmtpTestServer up;
    up.Start();
    Peer(frmSendScore).NMSMTP1().Port = up.Port();
    Show(2, [&](TfrmSendScore &w) { w.reject(); });
    ASSERT_EQ(up.Messages().size(), 1u);
    EXPECT_EQ(up.Messages()[0].Data, Unstuffed(kept));
    EXPECT_TRUE(KeptMails().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Window, ScoreMailStopWaiting,
    ::testing::Values(StopWaiting{"Cancel", [](TfrmSendScore &w) { QTest::mouseClick(Peer(w).btnCancel(), Qt::LeftButton); }},
                      StopWaiting{"closing the window", [](TfrmSendScore &w) { w.reject(); }}),
    [](const auto &info) { return TestNameOf(info.param.name); });

TEST_F(ScoreMail, ARelayThatAsksToTryLaterIsToldSoAndTheScoreIsKept)
{
    SmtpTestServer later;
    SmtpTestServer::Options options;
    options.Replies["RCPT"] = "451 4.3.0 Try again later";
    later.Start(options);
    Recreate(later.Port());
    const TModalResult result = Show(9, [&](TfrmSendScore &w) { Send(w); });
    EXPECT_EQ(result, TModalResult::Ok);
    EXPECT_EQ(boxes.Messages(), QStringList({"The Zelvix server asked to try again later.", Kept}));
    EXPECT_EQ(boxes.Details().value(0), QString("Recipient \"%1\": 451 4.3.0 Try again later").arg(Mailbox));
    EXPECT_EQ(KeptMails().size(), 1);
    EXPECT_TRUE(boxes.Errors().isEmpty());
}
}
