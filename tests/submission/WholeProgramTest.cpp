// A whole game played through clicks in the real main window, Yes to the send offer, the mail
// sent through the submission window, and the message the server stored read line by line.
#include "SubmissionFixture.h"
#include "SendScorePeer.h"

#include "FakeClock.h"
#include "GameKey.h"
#include "GameReport.h"
#include "Main.h"
#include "Button.h"
#include "Panel.h"
#include "Random.h"
#include "TestWindows.h"

namespace {
using WholeProgram = SubmissionFixture;

TEST_F(WholeProgram, AFinishedGameReachesTheScoreMailbox)
{
    ResetRandom();
    dir.Write("Tazmo.ifo", "Ann Example\r\nannie\r\nann@example.org\r\n-\r\n12 Main St\r\n");
    WriteCompanion("game.qxf", {{9, "Companion says hi"}});
    FakeClock clock;
    auto window = MakeMainWindow(clock, dir.Path());
    frmMain = window.get();
    ASSERT_TRUE(ShowMainWindow(*window, boxes)) << "the instructions never came";

    boxes.QueueAnswer(TModalResult::No);   // no level 2
    boxes.QueueAnswer(TModalResult::Yes);  // send the results
    QStringList memo;
    boxes.QueueModal([&](QDialog &d) {
        auto &w = static_cast<TfrmSendScore &>(d);
        memo = MemoLines(w);
        Send(w);
    });
    PlayLevelOne(*window, clock, {9000, 9000, 8000, 7500, 7000, 6500, 7000, 7500, 8000, 9000, 9500, 10000});
    // 1552 for the clicks, and stage 1 a second under its target.
    EXPECT_EQ(window->total(), 2552);
    EXPECT_TRUE(window->btnStart->isEnabled());
    ASSERT_EQ(server.Messages().size(), 1u);
    const QStringList expected{"2552 by : annie", " ",
                               "E-Mail : ann@example.org,  Phone : -,  Address : 12 Main St", " ",
                               "Companion says hi"};
    EXPECT_EQ(memo, expected);
    // The text part is the memo as before; the record beside it is of the game just played.
    const SmtpTestServer::Message mail = server.Messages()[0];
    ASSERT_EQ(mail.Parts.size(), 3u);
    EXPECT_EQ(mail.Parts[0].Content, (expected.join("\r\n") + "\r\n").toUtf8());
    const TFileValue<TGameReport> record = TGameReport::FromJson(mail.Parts[1].Content);
    ASSERT_TRUE(record.Ok()) << record.Message().toStdString();
    EXPECT_EQ(record->Played, window->lastGame());
    EXPECT_EQ(record->Played.Total, 2552);
    EXPECT_EQ(record->Clicks, window->lastClicks());
    EXPECT_EQ(record->Clicks.size(), 94u);
    EXPECT_EQ(record->Random, 0u);
    EXPECT_EQ(record->Nickname, "annie");
    EXPECT_TRUE(TGameKey::Verify(mail.Parts[1].Content, QByteArray::fromBase64(mail.Parts[2].Content.trimmed()),
                                 record->PublicKey));
    EXPECT_EQ(server.Messages()[0].MailFrom, "ann@example.org");
    EXPECT_FALSE(dir.Exists("game.qxf"));
    // The game's clicks were kept beside its history line, and the mail above is as it was.
    EXPECT_EQ(dir.Read("Tazmo.clk").count("\r\n"), 1 + 94);

    window.reset();
    frmMain = nullptr;
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("2552\r\n"));
}

// The main routine makes only the main window. The first send offer makes the submission
// window, and its first "Change info" the details dialog, lent the player's own record.
TEST_F(WholeProgram, TheOtherWindowsAreMadeWhenFirstUsed)
{
    // As the main routine leaves them at start-up.
    delete frmSendScore;
    frmSendScore = nullptr;
    delete frmUserInfo;
    frmUserInfo = nullptr;
    ResetRandom();
    dir.Write("Tazmo.ifo", "Ann Example\r\nannie\r\nann@example.org\r\n-\r\n12 Main St\r\n");
    FakeClock clock;
    TfrmMain::TOptions options;
    options.Clock = &clock;
    options.AppPath = dir.Path();
    auto window = std::make_unique<TfrmMain>(options);
    frmMain = window.get();
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.Messages().isEmpty(), 5000);
    EXPECT_EQ(frmSendScore, nullptr);
    EXPECT_EQ(frmUserInfo, nullptr);

    boxes.QueueAnswer(TModalResult::No);   // no level 2
    boxes.QueueAnswer(TModalResult::Yes);  // send the results
    QDialog *offered = nullptr;
    QDialog *details = nullptr;
    QString detailsName;
    boxes.QueueModal([&](QDialog &d) {
        offered = &d;
        EXPECT_EQ(frmUserInfo, nullptr) << "the offer alone makes no details dialog";
        boxes.QueueModal([&](QDialog &u) {
            details = &u;
            detailsName = static_cast<TfrmUserInfo &>(u).edtName->text();
            u.reject();
        });
        QTest::mouseClick(Peer(static_cast<TfrmSendScore &>(d)).btnChange(), Qt::LeftButton);
        d.reject();
    });
    // Start refreshes the companion file list only of a window that exists: nothing up to
    // the level question makes one.
    bool madeBeforeTheEnd = true;
    boxes.OnConfirm = [&](const QString &) {
        if (boxes.Confirms().size() == 1)
            madeBeforeTheEnd = frmSendScore != nullptr;
    };
    PlayLevelOne(*window, clock, {9000, 9000, 8000, 7500, 7000, 6500, 7000, 7500, 8000, 9000, 9500, 10000});
    EXPECT_FALSE(madeBeforeTheEnd);

    ASSERT_NE(frmSendScore, nullptr);
    EXPECT_EQ(offered, frmSendScore);
    EXPECT_EQ(offered->windowTitle(), "Send your score to Zelvix");
    ASSERT_NE(frmUserInfo, nullptr);
    EXPECT_EQ(details, frmUserInfo);
    EXPECT_EQ(detailsName, "Ann Example");

    window.reset();
    frmMain = nullptr;
}
}
