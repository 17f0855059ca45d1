// A whole game played through clicks in the real main window, Yes to the send offer, the mail
// sent through the submission window, and the message the server stored read line by line.
#include "SubmissionFixture.h"

#include "FakeClock.h"
#include "Main.h"
#include "Panel.h"

namespace {
using WholeProgram = SubmissionFixture;

// Level 1 through clicks: 1552 for the clicks, and stage 1 a second under its target.
void playLevelOne(TfrmMain &window, FakeClock &clock)
{
    const int stageMs[12] = {9000, 9000, 8000, 7500, 7000, 6500, 7000, 7500, 8000, 9000, 9500, 10000};
    for (int stage = 1; stage <= 12; ++stage) {
        for (int cycle = (stage == 1 ? 2 : 1); cycle <= 4; ++cycle) {
            QTest::mouseClick(window.btn5, Qt::LeftButton, {}, window.btn5->rect().center());
            TPanel *outer = window.Square(window.TargetIndex);
            if (cycle == 4)
                clock.Advance(stageMs[stage - 1]);
            QTest::mouseClick(outer, Qt::LeftButton, {}, outer->rect().center());
        }
    }
}

TEST_F(WholeProgram, AFinishedGameReachesTheScoreMailbox)
{
    ResetRandom();
    dir.Write("Tazmo.ifo", "Ann Example\r\nannie\r\nann@example.org\r\n-\r\n12 Main St\r\n");
    WriteCompanion("game.qxf", {{9, "Companion says hi"}});
    FakeClock clock;
    TfrmMain::TOptions options;
    options.Clock = &clock;
    options.AppPath = dir.Path();
    auto window = std::make_unique<TfrmMain>(options);
    frmMain = window.get();
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.Messages().isEmpty(), 5000);

    boxes.QueueAnswer(TModalResult::No);   // no level 2
    boxes.QueueAnswer(TModalResult::Yes);  // send the results
    QStringList memo;
    boxes.QueueModal([&](QDialog &d) {
        auto &w = static_cast<TfrmSendScore &>(d);
        memo = MemoLines(w);
        Send(w);
    });
    QTest::mouseClick(window->btnStart, Qt::LeftButton);
    playLevelOne(*window, clock);
    EXPECT_EQ(window->Total, 2552);
    EXPECT_TRUE(window->btnStart->isEnabled());
    ASSERT_EQ(server.Messages().size(), 1u);
    const QStringList expected{"2552 by : annie", " ",
                               "E-Mail : ann@example.org,  Phone : -,  Address : 12 Main St", " ",
                               "Companion says hi"};
    EXPECT_EQ(memo, expected);
    EXPECT_EQ(BodyLines(server.Messages()[0]), expected);
    EXPECT_EQ(server.Messages()[0].MailFrom, "ann@example.org");
    EXPECT_FALSE(dir.Exists("game.qxf"));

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
        QTest::mouseClick(static_cast<TfrmSendScore &>(d).btnChange, Qt::LeftButton);
        d.reject();
    });
    QTest::mouseClick(window->btnStart, Qt::LeftButton);
    // Start refreshes the companion file list only of a window that exists.
    EXPECT_EQ(frmSendScore, nullptr);
    playLevelOne(*window, clock);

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
