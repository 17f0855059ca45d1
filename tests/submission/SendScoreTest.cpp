#include "SubmissionFixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimer>

namespace {
using SendScore = SubmissionFixture;

const QString Summary = "E-Mail : ann@example.org,  Phone : -,  Address : -";

TEST_F(SendScore, WithoutACompanionFileTheBodyIsTheScoreLineAndABlank)
{
    QStringList memo, status;
    bool sendEnabled = false;
    const TModalResult result = Show(1552, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        status << Status(w);
        sendEnabled = w.btnSendScore->isEnabled();
        Send(w);
        status << Status(w);
    });
    EXPECT_EQ(result, TModalResult::Ok) << "success closes the window";
    EXPECT_EQ(memo, QStringList({"1552 by : annie", " "}));
    EXPECT_EQ(status, QStringList({"Connected", "Success"}));
    EXPECT_TRUE(sendEnabled);
    EXPECT_EQ(frmSendScore->windowTitle(), "Send your score to Zelvix");

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const auto &m = messages[0];
    EXPECT_EQ(m.MailFrom, "ann@example.org");
    EXPECT_EQ(m.Recipients, QStringList{Mailbox});
    EXPECT_EQ(m.Header("Subject"), "Tazmo score");
    EXPECT_EQ(m.Header("From"), "\"Ann Example\" <ann@example.org>");
    EXPECT_EQ(BodyLines(m), QStringList({"1552 by : annie", " "}));
    EXPECT_TRUE(boxes.Messages().isEmpty());
}

TEST_F(SendScore, StatusBarFollowsTheConnectionAndTheSend)
{
    QStringList shown;
    QObject::connect(frmSendScore->barStatus, &QStatusBar::messageChanged, frmSendScore,
                     [&](const QString &text) { shown << text; });
    Show(1552, [&](TfrmSendScore &w) { Send(w); });
    ASSERT_GE(shown.size(), 4);
    EXPECT_EQ(shown.first(), "Connected");
    EXPECT_EQ(shown.at(1), "Sending message");
    EXPECT_EQ(shown.last(), "Success");
    // Progress counts the message text: it ends with every byte sent.
    const QString progress = shown.at(shown.size() - 2);
    static const QRegularExpression form("^(\\d+) bytes of (\\d+) sent$");
    const auto match = form.match(progress);
    ASSERT_TRUE(match.hasMatch()) << progress.toStdString();
    EXPECT_EQ(match.captured(1), match.captured(2));
    EXPECT_GT(match.captured(2).toInt(), 0);
}

TEST_F(SendScore, TakesTheFirstCompanionFileAndDeletesItOnlyOnceTheMailIsAccepted)
{
    WriteCompanion("b.qxf", {{3, "second file"}});
    WriteCompanion("A.qxf", {{1, "Level 2 reached"}, {2, ""}, {5, "Time 01:02:345"}});
    bool keptWhileOpen = false;
    QStringList memo;
    Show(-40, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        keptWhileOpen = dir.Exists("A.qxf");
        Send(w);
    });
    const QStringList expected{"-40 by : annie", " ", Summary, " ", "Level 2 reached", "", "Time 01:02:345"};
    EXPECT_EQ(memo, expected);
    EXPECT_TRUE(keptWhileOpen);
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(BodyLines(server.Messages()[0]), expected);
    EXPECT_FALSE(dir.Exists("A.qxf"));
    EXPECT_TRUE(dir.Exists("b.qxf")) << "one file per showing";
}

TEST_F(SendScore, ACompanionFileOfNoLinesStillBringsTheSummary)
{
    dir.Write("empty.qxf", "\r\n\r\n");
    QStringList memo;
    Show(10, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        Send(w);
    });
    EXPECT_EQ(memo, QStringList({"10 by : annie", " ", Summary, " "}));
    EXPECT_FALSE(dir.Exists("empty.qxf"));
}

TEST_F(SendScore, ClosingWithoutSendingKeepsTheCompanionFileForTheNextShowing)
{
    WriteCompanion("r.qxf", {{7, "result line"}});
    QStringList first, second;
    Show(5, [&](TfrmSendScore &w) {
        first = MemoLines(w);
        w.reject();
    });
    EXPECT_TRUE(dir.Exists("r.qxf"));
    Show(6, [&](TfrmSendScore &w) {
        second = MemoLines(w);
        w.reject();
    });
    EXPECT_EQ(first.mid(4), QStringList{"result line"});
    EXPECT_EQ(second.mid(4), QStringList{"result line"});
    EXPECT_TRUE(dir.Exists("r.qxf"));
    EXPECT_TRUE(server.Messages().empty());
}

TEST_F(SendScore, ChangeInfoRebuildsTheBodyWithTheNewNicknameAndSavesTheRecord)
{
    WriteCompanion("r.qxf", {{1, "line one"}, {2, "line two"}});
    QStringList memo;
    Show(300, [&](TfrmSendScore &w) {
        boxes.QueueModal([](QDialog &d) {
            auto &dialog = static_cast<TfrmUserInfo &>(d);
            dialog.edtNicName->setText("zed");
            QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        });
        QTest::mouseClick(w.btnChange, Qt::LeftButton);
        memo = MemoLines(w);
        Send(w);
    });
    EXPECT_EQ(memo, QStringList({"300 by : zed", "line one", "line two"}));
    EXPECT_EQ(dir.Read("Tazmo.ifo"), QByteArray("Ann Example\r\nzed\r\nann@example.org\r\n-\r\n-\r\n"));
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(BodyLines(server.Messages()[0]), memo);
}

TEST_F(SendScore, FirstTimeDetailsAreAskedBeforeSending)
{
    // A first run: the record was saved with five empty entries and is valid but empty.
    SetRecord({"", "", "", "", ""});
    Show(1552, [&](TfrmSendScore &w) {
        boxes.QueueModal([](QDialog &d) {
            auto &dialog = static_cast<TfrmUserInfo &>(d);
            dialog.edtName->setText(QString::fromUtf8("Zoë"));
            dialog.edtNicName->setText("zo");
            dialog.edtPhone->setText("0123");
            QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        });
        Send(w);
    });
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const auto &m = messages[0];
    // No usable e-mail address: the default sender carries the player's name.
    EXPECT_EQ(m.MailFrom, DefaultSender);
    EXPECT_TRUE(m.Header("From").endsWith(QByteArray("<") + DefaultSender + ">"));
    EXPECT_EQ(dir.Read("Tazmo.ifo"), QByteArray("Zo\xC3\xAB\r\nzo\r\n-\r\n0123\r\n-\r\n"));
}

TEST_F(SendScore, CancelledDetailsSendNothingAndShowNothing)
{
    SetRecord({"", "", "", "", ""}, false);
    Show(1552, [&](TfrmSendScore &w) {
        boxes.QueueModal([](QDialog &d) { QTest::keyClick(&d, Qt::Key_Escape); });
        Send(w);
        EXPECT_TRUE(w.isVisible());
        w.reject();
    });
    EXPECT_TRUE(server.Messages().empty());
    EXPECT_TRUE(boxes.Messages().isEmpty());
    EXPECT_TRUE(boxes.Errors().isEmpty());
    EXPECT_FALSE(info.Valid);
}

TEST_F(SendScore, ServerDownStillOpensTheWindow)
{
    server.Stop();
    QStringList memo;
    bool sendEnabled = false;
    Show(1552, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        sendEnabled = w.btnSendScore->isEnabled();
        w.reject();
    });
    EXPECT_EQ(boxes.Messages(), QStringList({"Connection Failed", "Connection With Zelvix Server Failed"}));
    EXPECT_EQ(memo, QStringList({"1552 by : annie", " "}));
    EXPECT_TRUE(sendEnabled) << "a score sent now is kept in the outbox";
}

TEST_F(SendScore, ClosingTheWindowWhileItConnectsEndsTheShowing)
{
    SmtpTestServer slow;
    SmtpTestServer::Options options;
    options.Delays["GREETING"] = 1.0;
    slow.Start(options);
    delete frmSendScore;
    PointAt(slow.Port());
    frmSendScore = new TfrmSendScore;
    frmSendScore->Score = 1;
    frmSendScore->PlayerInfo = &info;
    frmSendScore->AppPath = dir.Path();

    bool connecting = false;
    QTimer::singleShot(200, frmSendScore, [&] {
        connecting = frmSendScore->property("tazmoShowing").toBool() && frmSendScore->isVisible();
        frmSendScore->reject();
    });
    boxes.QueueModal([](QDialog &) { ADD_FAILURE() << "the window was closed before the player acted"; });
    EXPECT_EQ(Boxes().ShowModal(*frmSendScore), TModalResult::Cancel);
    EXPECT_TRUE(connecting) << "the window is up while it connects";
    EXPECT_FALSE(frmSendScore->isVisible());
}

TEST_F(SendScore, ASecondSubmissionUsesTheKeptConnection)
{
    QString statusAtSecondShow;
    Show(100, [&](TfrmSendScore &w) { Send(w); });
    Show(200, [&](TfrmSendScore &w) {
        statusAtSecondShow = Status(w);
        Send(w);
    });
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(BodyLines(messages[1]).first(), "200 by : annie");
    EXPECT_EQ(messages[1].Session, messages[0].Session);
    EXPECT_EQ(statusAtSecondShow, "Success") << "the status bar keeps its last text";
}

TEST_F(SendScore, AServerThatWentAwayIsReconnectedOnlyWhenThePlayerAgrees)
{
    SmtpTestServer second;
    Show(77, [&](TfrmSendScore &w) {
        server.Stop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Status(w) == "Disconnected"; }, 5000));
        EXPECT_TRUE(w.btnSendScore->isEnabled());

        boxes.AllowErrors = true;
        boxes.QueueAnswer(TModalResult::Cancel);
        Send(w);
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(boxes.Errors(), QStringList{"Not connected."});

        second.Start();
        w.NMSMTP1.Port = second.Port();
        boxes.QueueAnswer(TModalResult::Ok);
        Send(w);
    });
    EXPECT_EQ(boxes.Confirms(), QStringList({"Connection Required. Connect?", "Connection Required. Connect?"}));
    ASSERT_EQ(second.Messages().size(), 1u);
    EXPECT_EQ(BodyLines(second.Messages()[0]).first(), "77 by : annie");
}

TEST_F(SendScore, ServerRefusalsReachTheErrorBoxAndKeepTheWindowOpen)
{
    struct Case {
        const char *name;
        std::function<void(SmtpTestServer::Options &)> setUp;
        QStringList messages;
        QString error;
        QString status;
    };
    const Case cases[] = {
        {"refused recipient", [](auto &o) { o.RefuseRecipients = {Mailbox}; },
         {QString("Recipient \"%1\" not found").arg(Mailbox)}, "", ""},
        {"failure after the text", [](auto &o) { o.Replies["TEXT"] = "554 5.7.1 Message rejected"; }, {},
         "554 5.7.1 Message rejected.", "Failure"},
    };
    for (const Case &c : cases) {
        SmtpTestServer refusing;
        SmtpTestServer::Options options;
        c.setUp(options);
        refusing.Start(options);
        delete frmSendScore;
        PointAt(refusing.Port());
        frmSendScore = new TfrmSendScore;
        WriteCompanion("keep.qxf", {{1, "kept"}});

        ScriptedBoxes local;
        local.AllowErrors = true;
        bool open = false;
        QString status;
        frmSendScore->Score = 1;
        frmSendScore->PlayerInfo = &info;
        frmSendScore->AppPath = dir.Path();
        local.QueueModal([&](QDialog &d) {
            auto &w = static_cast<TfrmSendScore &>(d);
            Send(w);
            open = w.isVisible();
            status = Status(w);
            w.reject();
        });
        Boxes().ShowModal(*frmSendScore);
        EXPECT_TRUE(open) << c.name;
        EXPECT_EQ(local.Messages(), c.messages) << c.name;
        EXPECT_EQ(local.Errors().size(), 1) << c.name;
        if (!c.error.isEmpty()) {
            EXPECT_EQ(local.Errors().value(0), c.error) << c.name;
        }
        if (!c.status.isEmpty()) {
            EXPECT_EQ(status, c.status) << c.name;
        }
        EXPECT_TRUE(dir.Exists("keep.qxf")) << c.name << ": a refused mail keeps its companion file";
        EXPECT_TRUE(refusing.Messages().empty()) << c.name;
        SetBoxes(&boxes);
    }
}

TEST_F(SendScore, ControlCharactersInCompanionLinesBecomeVisibleAndNeverBreakTheMail)
{
    WriteCompanion("c.qxf", {{1, QByteArray("a\0b", 3)}, {2, "c\rd\ne"}, {3, "tab\there"}});
    QStringList memo;
    Show(1, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        Send(w);
    });
    const QString r = QString(QChar(QChar::ReplacementCharacter));
    const QStringList lines{"a" + r + "b", "c" + r + "d" + r + "e", "tab" + r + "here"};
    EXPECT_EQ(memo.mid(4), lines);
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(BodyLines(server.Messages()[0]).mid(4), lines);
}

TEST_F(SendScore, ALineWiderThanTheMemoTravelsAsTheMemoShowsIt)
{
    const QByteArray longText = "word " + QByteArray("WWWWWWWW ").repeated(7) + "end";
    WriteCompanion("w.qxf", {{4, longText}});
    QStringList shown;
    Show(1, [&](TfrmSendScore &w) {
        shown = w.MemoLines();
        Send(w);
    });
    ASSERT_EQ(server.Messages().size(), 1u);
    const QStringList sent = BodyLines(server.Messages()[0]);
    EXPECT_EQ(sent, shown);
    EXPECT_GT(sent.size(), 5) << "the long line is wrapped";
    EXPECT_EQ(sent.mid(4).join(u' '), QString::fromLatin1(longText));
}

TEST(SendScoreRules, UsableSenderAddresses)
{
    for (const char *good : {"ann@example.org", "a.b+c@mail.example.co.uk", "x@localhost"})
        EXPECT_TRUE(TfrmSendScore::UsableAddress(good)) << good;
    for (const char *bad : {"", "-", "ann", "@example.org", "ann@", "ann@@example.org", "ann example@x.org",
                            "ann@example.org\r\nRCPT TO:<x@y>", "<ann@example.org>", "ann@-example.org"})
        EXPECT_FALSE(TfrmSendScore::UsableAddress(bad)) << bad;
}
}
