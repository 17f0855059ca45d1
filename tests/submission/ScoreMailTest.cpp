// The score mail through the real submission window and the loopback server: a relay that
// takes its time to accept the mail, the Cancel of that wait, and a relay that asks to try later.
#include "ScopedEnv.h"
#include "SubmissionFixture.h"
#include "TestNames.h"

#include <QDir>
#include <QElapsedTimer>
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
            if (!w.btnCancel->isVisible())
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

    ScopedEnv env;
};

TEST_F(ScoreMail, ARelayThatAnswersTheMailsEndLateGetsOneDeliveryAndASuccess)
{
    SmtpTestServer slow;
    UseSlowRelay(slow, 1.5, 20000);
    QString status;
    bool cancelShown = false, changeShown = true;
    const TModalResult result = Show(86503, [&](TfrmSendScore &w) {
        WhenWaiting(w, [&] {
            status = Status(w);
            cancelShown = w.btnCancel->isVisible();
            changeShown = w.btnChange->isVisible();
        });
        Send(w);
    });
    EXPECT_EQ(result, TModalResult::Ok);
    EXPECT_EQ(status, Waiting);
    EXPECT_TRUE(cancelShown);
    EXPECT_FALSE(changeShown) << "Cancel stands in the place of Change info";
    EXPECT_EQ(Status(*frmSendScore), "Success");
    EXPECT_TRUE(frmSendScore->btnCancel->isHidden());
    EXPECT_FALSE(frmSendScore->btnChange->isHidden());
    EXPECT_TRUE(boxes.Messages().isEmpty());
    EXPECT_EQ(slow.Messages().size(), 1u);
    EXPECT_EQ(slow.Sessions(), 1);
    EXPECT_FALSE(dir.Exists("outbox")) << "delivered once: nothing kept to go again";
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
    EXPECT_TRUE(frmSendScore->btnCancel->isHidden());
    ASSERT_EQ(KeptMails().size(), 1);
    const QByteArray kept = dir.Read("outbox/" + KeptMails()[0]);
    EXPECT_TRUE(kept.contains("86503 by : annie\r\n"));

    // At the next showing the kept mail goes first, as it was; the cancelled copy may have
    // arrived too, which the maker tells apart by its Message-ID.
    SmtpTestServer up;
    up.Start();
    frmSendScore->NMSMTP1.Port = up.Port();
    Show(2, [&](TfrmSendScore &w) { w.reject(); });
    ASSERT_EQ(up.Messages().size(), 1u);
    EXPECT_EQ(up.Messages()[0].Data, Unstuffed(kept));
    EXPECT_TRUE(KeptMails().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Window, ScoreMailStopWaiting,
    ::testing::Values(StopWaiting{"Cancel", [](TfrmSendScore &w) { QTest::mouseClick(w.btnCancel, Qt::LeftButton); }},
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
