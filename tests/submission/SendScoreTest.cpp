/*
 * Drives the score window as a player would, against a local SMTP test server, and compares what
 * the window shows with what the server received. Show opens the window for one score and hands it
 * to the test's lambda, which reads the memo and status, sends or closes; most checks follow once
 * Show has returned. The fixture holds the state the steps share: the server, the folder with the
 * player's record and companion files, the scripted message boxes and the window itself. A test
 * that needs another server starts it first and then points the window at it, and answers to boxes
 * and dialogs are queued before the step that opens them.
 */
#include "SubmissionFixture.h"
#include "SendScorePeer.h"

#include "SmtpMessage.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QTimer>

namespace {
using SendScore = SubmissionFixture;

// Made from the fixture's own player record. With a companion file the body is score line, blank,
// summary, blank and then the file's lines, so those start at index 4, which is what the mid(4)
// calls below rely on.
const QString Summary = "E-Mail : ann@example.org,  Phone : -,  Address : -";

TEST_F(SendScore, WithoutACompanionFileTheBodyIsTheScoreLineAndABlank)
{
    QStringList memo, status;
    bool sendEnabled = false;
    const TModalResult result = Show(1552, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        status << Status(w);
        sendEnabled = Peer(w).btnSendScore()->isEnabled();
        Send(w);
        // Read straight after Send with no waiting, so Send must not return before the attempt has
        // an outcome.
        status << Status(w);
    });
    EXPECT_EQ(result, TModalResult::Ok) << "success closes the window";
    // The second line holds one blank character; it is not an empty line.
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
    // Connected before the window is shown, otherwise the first text, "Connected", would be
    // missed.
    QObject::connect(Peer(frmSendScore).barStatus(), &QStatusBar::messageChanged, frmSendScore,
                     [&](const QString &text) { shown << text; });
    Show(1552, [&](TfrmSendScore &w) { Send(w); });
    // Five is the least possible: connected, sending, one progress text, waiting, success. The
    // number of progress texts is not fixed, so the later ones are counted back from the end.
    ASSERT_GE(shown.size(), 5);
    EXPECT_EQ(shown.first(), "Connected");
    EXPECT_EQ(shown.at(1), "Sending message");
    EXPECT_EQ(shown.last(), "Success");
    // Once the whole text is out, the relay's answer may take its time.
    EXPECT_EQ(shown.at(shown.size() - 2), "Waiting for the Zelvix server to accept the score");
    // Progress counts the message text: it ends with every byte sent.
    const QString progress = shown.at(shown.size() - 3);
    static const QRegularExpression form("^(\\d+) bytes of (\\d+) sent$");
    const auto match = form.match(progress);
    ASSERT_TRUE(match.hasMatch()) << progress.toStdString();
    // "512 bytes of 512 sent" passes and "500 bytes of 512 sent" does not; the check after it
    // rules out "0 bytes of 0 sent".
    EXPECT_EQ(match.captured(1), match.captured(2));
    EXPECT_GT(match.captured(2).toInt(), 0);
}

TEST_F(SendScore, TakesTheFirstCompanionFileAndDeletesItOnlyOnceTheMailIsAccepted)
{
    // Written first and still not taken first, so the choice does not follow the order of writing.
    WriteCompanion("b.qxf", {{3, "second file"}});
    WriteCompanion("A.qxf", {{1, "Level 2 reached"}, {2, ""}, {5, "Time 01:02:345"}});
    bool keptWhileOpen = false;
    QStringList memo;
    Show(-40, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        keptWhileOpen = dir.Exists("A.qxf");
        Send(w);
    });
    // The numbers given with the companion lines do not appear in the body, and the entry without
    // text stays as an empty line between its neighbours.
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
    // Two line ends decode to no lines at all. The file still counts as taken: it brings the
    // summary into the body and is deleted after the send.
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
    // Both showings start from the same file, since only an accepted mail uses it up.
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
        // Queued before the click, because the modal dialog holds up the click until it is closed;
        // the handler fills it in meanwhile. The cast is not checked at run time, so TfrmUserInfo
        // must be the next dialog to open.
        boxes.QueueModal([](QDialog &d) {
            auto &dialog = static_cast<TfrmUserInfo &>(d);
            dialog.edtNicName->setText("zed");
            QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        });
        QTest::mouseClick(Peer(w).btnChange(), Qt::LeftButton);
        memo = MemoLines(w);
        Send(w);
    });
    // The rebuilt body is shorter than the first one: the summary and both blanks are gone, and
    // the companion lines follow the score line directly. The mail then carries this shorter form.
    EXPECT_EQ(memo, QStringList({"300 by : zed", "line one", "line two"}));
    // One entry a line, each ended by CR LF, in the order name, nickname, e-mail, phone, address.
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
    // The name is stored as UTF-8, where the last letter takes the two bytes C3 AB. Entries left
    // empty are stored as "-", and the phone number keeps its leading zero because it is text.
    EXPECT_EQ(dir.Read("Tazmo.ifo"), QByteArray("Zo\xC3\xAB\r\nzo\r\n-\r\n0123\r\n-\r\n"));
}

TEST_F(SendScore, CancelledDetailsSendNothingAndShowNothing)
{
    // The false marks the record as not valid, unlike the first run above. Escape must leave it
    // so, which the last check of this test reads from info.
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
        sendEnabled = Peer(w).btnSendScore()->isEnabled();
        w.reject();
    });
    EXPECT_EQ(boxes.Messages(), QStringList({"Connection Failed", "Connection With Zelvix Server Failed"}));
    // The body does not depend on the connection: it is the same as with a server that answers.
    EXPECT_EQ(memo, QStringList({"1552 by : annie", " "}));
    EXPECT_TRUE(sendEnabled) << "a score sent now is kept in the outbox";
}

TEST_F(SendScore, ClosingTheWindowWhileItConnectsEndsTheShowing)
{
    SmtpTestServer slow;
    SmtpTestServer::Options options;
    // The greeting has to be held back for longer than the 200 ms timer below, or the window would
    // be ready before reject() reaches it and the test would no longer meet a window that is
    // connecting.
    options.Delays["GREETING"] = 1.0;
    slow.Start(options);
    Recreate(slow.Port());

    bool ready = false;
    QObject::connect(frmSendScore, &TfrmSendScore::ready, [&] { ready = true; });
    bool connecting = false;
    QTimer::singleShot(200, frmSendScore, [&] {
        connecting = !ready && frmSendScore->isVisible();
        frmSendScore->reject();
    });
    boxes.QueueModal([](QDialog &) { ADD_FAILURE() << "the window was closed before the player acted"; });
    // Offer is called directly, as no player step is wanted: it has to return Cancel by itself
    // once the timer has closed the window.
    EXPECT_EQ(frmSendScore->Offer(1, info, dir.Path()), TModalResult::Cancel);
    EXPECT_TRUE(connecting) << "the window is up while it connects";
    EXPECT_FALSE(frmSendScore->isVisible());
}

// The window mails with the settings its creator gave it; the environment is not read again.
TEST_F(SendScore, TheMailGoesWhereTheGivenSettingsSay)
{
    // Only the mailbox and the default sender are replaced; the other entries stay as the
    // environment gives them.
    TSettings settings = TSettings::FromEnvironment();
    settings.ScoreMailbox = QStringLiteral("elsewhere@zelvix.test");
    settings.DefaultSender = QStringLiteral("given@zelvix.test");
    RemakeSendScore(settings);
    // The empty e-mail entry makes the mail fall back on the default sender; with a usable address
    // the replaced one would never show.
    SetRecord({"Ann Example", "annie", "", "-", "-"});
    Show(5, [&](TfrmSendScore &w) { Send(w); });
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(server.Messages()[0].Recipients, QStringList{"elsewhere@zelvix.test"});
    EXPECT_EQ(server.Messages()[0].MailFrom, "given@zelvix.test");
}

// A scripted player acts on ready(): it must come once a showing, after the connection and the memo.
TEST_F(SendScore, ReadyComesOnceAShowingWhenTheWindowIsConnected)
{
    QStringList atReady;
    QObject::connect(frmSendScore, &TfrmSendScore::ready, frmSendScore, [&] {
        // Each signal adds one string, so the length of the list tells how often ready() came and
        // the text tells in what state. value(0) gives an empty string for an empty memo, where an
        // index would fail.
        atReady << Status(*frmSendScore) + " | " + MemoLines(*frmSendScore).value(0)
                       + (Peer(frmSendScore).btnSendScore()->isEnabled() ? " | send" : " | no send");
    });
    Show(100, [&](TfrmSendScore &w) { w.reject(); });
    Show(200, [&](TfrmSendScore &w) { w.reject(); });
    EXPECT_EQ(atReady, QStringList({"Connected | 100 by : annie | send", "Connected | 200 by : annie | send"}));
}

TEST_F(SendScore, ASecondSubmissionUsesTheKeptConnection)
{
    QString statusAtSecondShow;
    Show(100, [&](TfrmSendScore &w) { Send(w); });
    Show(200, [&](TfrmSendScore &w) {
        // Taken before the second send. No new connection is made, so nothing has replaced the
        // text of the first send.
        statusAtSecondShow = Status(w);
        Send(w);
    });
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(BodyLines(messages[1]).first(), "200 by : annie");
    // The same session for both mails means that the second went over the connection opened for
    // the first.
    EXPECT_EQ(messages[1].Session, messages[0].Session);
    EXPECT_EQ(statusAtSecondShow, "Success") << "the status bar keeps its last text";
}

TEST_F(SendScore, AServerThatWentAwayIsReconnectedOnlyWhenThePlayerAgrees)
{
    SmtpTestServer second;
    Show(77, [&](TfrmSendScore &w) {
        server.Stop();
        // The loss of the connection is noticed in the event loop, which qWaitFor keeps running
        // for up to 5 seconds. Sending before the status has changed would test a different case.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Status(w) == "Disconnected"; }, 5000));
        EXPECT_TRUE(Peer(w).btnSendScore()->isEnabled());

        boxes.AllowErrors = true;
        // The first Send is answered with Cancel: no connection is tried, the error box says so
        // and the window stays for another go.
        boxes.QueueAnswer(TModalResult::Cancel);
        Send(w);
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(boxes.Errors(), QStringList{"Not connected."});

        second.Start();
        // The second server listens on a port of its own, so the client must be given it before
        // the Send that connects again.
        Peer(w).NMSMTP1().Port = second.Port();
        boxes.QueueAnswer(TModalResult::Ok);
        Send(w);
    });
    // The question comes with each Send that finds no connection, whatever the answer was the time
    // before.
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
    // An empty error or status means that the text is not compared; the count of one error box is
    // checked in both cases. The refused recipient also brings a message box, while a refusal
    // after the text brings none.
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
        Recreate(refusing.Port());
        WriteCompanion("keep.qxf", {{1, "kept"}});

        ScriptedBoxes local;
        local.AllowErrors = true;
        bool open = false;
        QString status;
        // The player's steps are queued on local, the object whose boxes are checked below, so
        // Offer is called here without Show.
        local.QueueModal([&](QDialog &d) {
            auto &w = static_cast<TfrmSendScore &>(d);
            Send(w);
            open = w.isVisible();
            status = Status(w);
            w.reject();
        });
        frmSendScore->Offer(1, info, dir.Path());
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
        // Gives the boxes back to the fixture's object while local still exists, since local is
        // destroyed at the end of this pass.
        SetBoxes(&boxes);
    }
}

TEST_F(SendScore, ControlCharactersInCompanionLinesBecomeVisibleAndNeverBreakTheMail)
{
    // The length is given because the text holds a NUL, at which a plain C string would end:
    // without the 3 only "a" would be written.
    WriteCompanion("c.qxf", {{1, QByteArray("a\0b", 3)}, {2, "c\rd\ne"}, {3, "tab\there"}});
    QStringList memo;
    Show(1, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        Send(w);
    });
    // Each control character turns into one U+FFFD, so "c\rd\ne" stays a single line of five
    // characters. A CR or LF let through would split it in the mail.
    const QString r = QString(QChar(QChar::ReplacementCharacter));
    // TAB is ordinary text: shown and sent as it is.
    const QStringList lines{"a" + r + "b", "c" + r + "d" + r + "e", "tab\there"};
    EXPECT_EQ(memo.mid(4), lines);
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(BodyLines(server.Messages()[0]).mid(4), lines);
}

TEST_F(SendScore, ControlCharactersInTheNicknameAndDetailsFollowTheSameRule)
{
    // A hex escape runs on for as long as hex digits follow, so the character after each one must
    // not be such a digit; here n, a blank and [ end them. Of the last entry only the escape
    // character is replaced, and "[2J" stays as ordinary text.
    SetRecord({"Ann Example", QString::fromLatin1("an\x01nie\tB"), "ann@example.org", QString::fromLatin1("0\x07 1"),
               QString::fromLatin1("Main St\x1b[2J")});
    WriteCompanion("c.qxf", {{1, "x"}});
    QStringList memo;
    Show(3, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        Send(w);
    });
    const QString r = QString(QChar(QChar::ReplacementCharacter));
    const QStringList expected{"3 by : an" + r + "nie\tB", " ",
                               "E-Mail : ann@example.org,  Phone : 0" + r + " 1,  Address : Main St" + r + "[2J",
                               " ", "x"};
    EXPECT_EQ(memo, expected);
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(BodyLines(server.Messages()[0]), expected);
}

TEST_F(SendScore, ALineWiderThanTheMemoTravelsAsTheMemoShowsIt)
{
    const QByteArray longText = "word " + QByteArray("WWWWWWWW ").repeated(7) + "end";
    WriteCompanion("w.qxf", {{4, longText}});
    QStringList shown;
    Show(1, [&](TfrmSendScore &w) {
        // The window's own MemoLines gives the lines as the memo has wrapped them, and those have
        // to be the lines that travel.
        shown = w.MemoLines();
        Send(w);
    });
    ASSERT_EQ(server.Messages().size(), 1u);
    const QStringList sent = BodyLines(server.Messages()[0]);
    EXPECT_EQ(sent, shown);
    // Four lines come before the companion text, so more than five in all means that the long line
    // takes at least two.
    EXPECT_GT(sent.size(), 5) << "the long line is wrapped";
    // Lines break at blanks and each break takes the place of exactly one, so joining with a blank
    // gives back the text; a word cut in two would gain a blank.
    EXPECT_EQ(sent.mid(4).join(u' '), QString::fromLatin1(longText));
}

TEST_F(SendScore, TwoHundredLongCompanionLinesTravelAsTheMemoLaysThemOut)
{
    QList<CompanionLine> lines;
    // The numbers run from 1000 to 1199, so a line that is lost, doubled or out of place changes
    // the joined text compared at the end.
    for (int i = 0; i < 200; ++i)
        lines.append({1 + i % 10, QByteArray("line ") + QByteArray::number(1000 + i) + " "
                                        + QByteArray("WWWWWWWW ").repeated(7) + "end"});
    WriteCompanion("long.qxf", lines);
    int width = 0;
    QFont font;
    Show(1, [&](TfrmSendScore &w) {
        // The room for text is the viewport less the document's margin on the left and on the
        // right. Width and font are read while the window is open and must both come from the
        // memo, or the measuring below would not match its wrapping.
        width = Peer(w).Memo1()->viewport()->width() - 2 * int(Peer(w).Memo1()->document()->documentMargin());
        font = Peer(w).Memo1()->document()->defaultFont();
        Send(w);
    });
    ASSERT_EQ(server.Messages().size(), 1u);
    const QStringList sent = BodyLines(server.Messages()[0]).mid(4);
    ASSERT_GT(width, 0);
    const QFontMetrics metrics(font);
    for (const QString &line : sent)
        EXPECT_LE(metrics.horizontalAdvance(line), width) << "not wrapped: " << line.toStdString();
    // 200 lines of at least two pieces each make 400 or more.
    EXPECT_GE(sent.size(), 400) << "every one of the 200 lines is wider than the memo";
    QStringList expected;
    for (const CompanionLine &line : lines)
        expected << QString::fromLatin1(line.Text);
    EXPECT_EQ(sent.join(u' '), expected.join(u' '));
}

TEST_F(SendScore, ACompanionFileThatChangedAfterItWasReadIsKept)
{
    WriteCompanion("r.qxf", {{1, "first"}});
    QString status;
    Show(1, [&](TfrmSendScore &w) {
        // The companion program appends while the window is open.
        QFile file(dir.Path() + "r.qxf");
        ASSERT_TRUE(file.open(QIODevice::Append));
        // Written after the memo was filled, so the file on disk no longer matches what was read.
        // Deleting it after the send would lose the added line, which neither the memo nor the
        // mail holds.
        file.write(EncodeCompanionFile({{2, "added later"}}));
        file.close();
        Send(w);
        status = Status(w);
    });
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(BodyLines(server.Messages()[0]).mid(4), QStringList{"first"});
    EXPECT_TRUE(dir.Exists("r.qxf")) << "the added lines were not sent";
    EXPECT_EQ(status, "Success; the companion file changed after it was read and was kept");
}

TEST_F(SendScore, ACompanionFileOverOneMebibyteIsNotReadAndIsKept)
{
    // One byte over the limit, the smallest size that is refused.
    dir.Write("big.qxf", QByteArray(TfrmSendScore::MaxCompanionBytes + 1, 'a'));
    QStringList memo;
    Show(1, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        Send(w);
    });
    const QString notice =
        QString("The companion file \"big.qxf\" is too large to send (%1 bytes)").arg(TfrmSendScore::MaxCompanionBytes + 1);
    // The notice stands where the file's lines would be and travels in the mail, while the file
    // itself stays even though the send succeeds.
    EXPECT_EQ(memo.mid(4), QStringList{notice});
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(BodyLines(server.Messages()[0]).mid(4), QStringList{notice});
    EXPECT_TRUE(dir.Exists("big.qxf"));
}

TEST_F(SendScore, ACompanionFileThatIsALinkIsNotFollowed)
{
    // The target is a well-formed companion file, so its text would show up readable in the memo
    // if the link were followed.
    dir.Write("private.txt", EncodeCompanionFile({{1, "secret text"}}));
    ASSERT_TRUE(QFile::link(dir.Path() + "private.txt", dir.Path() + "a.qxf"));
    boxes.AllowErrors = true;
    QStringList memo;
    Show(1, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        w.reject();
    });
    EXPECT_FALSE(memo.join(u'\n').contains("secret")) << memo.join(u'|').toStdString();
    EXPECT_EQ(boxes.Messages(), QStringList()) << "it is no connection failure";
    EXPECT_EQ(boxes.Errors(),
              QStringList{"The companion file " + dir.File("a.qxf") + " cannot be sent: it is a symbolic link, not a file."});
    EXPECT_TRUE(QFileInfo(dir.Path() + "a.qxf").isSymLink());
}

TEST_F(SendScore, ConnectionFailureKeepsItsTextAndGivesTheCauseInTheDetails)
{
    server.Stop();
    Show(1, [&](TfrmSendScore &w) { w.reject(); });
    EXPECT_EQ(boxes.Messages(), QStringList({"Connection Failed", "Connection With Zelvix Server Failed"}));
    // The details are kept in step with the boxes, so index 1 belongs to the second message.
    // value() gives an empty text if there is none, and the check then fails without a crash.
    EXPECT_TRUE(boxes.Details().value(1).startsWith("Cannot connect to 127.0.0.1")) << boxes.Details().value(1).toStdString();
}

// A server that misbehaves while the text goes out, or answers with a flood.
struct HostileCase {
    const char *name;
    std::function<void(SmtpTestServer::Options &)> setUp;
};

// Only the parameter interface is added, because the fixture already derives from the GoogleTest
// base class and TestWithParam would bring in a second one.
class HostileServer : public SubmissionFixture, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileServer, NothingCountsAsSentAndTheErrorBoxStaysSmall)
{
    SmtpTestServer hostile;
    SmtpTestServer::Options options;
    GetParam().setUp(options);
    hostile.Start(options);
    Recreate(hostile.Port());
    WriteCompanion("keep.qxf", {{1, "kept"}});
    boxes.AllowErrors = true;
    QString status;
    bool open = false;
    Show(1, [&](TfrmSendScore &w) {
        Send(w);
        status = Status(w);
        open = w.isVisible();
        w.reject();
    });
    EXPECT_TRUE(open);
    // A reply that reads like an acceptance must not count when it comes before the whole text is
    // out.
    EXPECT_NE(status, "Success");
    EXPECT_TRUE(dir.Exists("keep.qxf"));
    ASSERT_EQ(boxes.Errors().size(), 1);
    const QString shown = boxes.Errors()[0];
    EXPECT_LE(shown.size(), BoxTextMaxChars);
    // One more than the number of line breaks is the number of lines.
    EXPECT_LE(shown.count(u'\n') + 1, BoxTextMaxLines);
}

// The first case answers 250, the SMTP code for success, too early. The other two answer with far
// more text than a box may show, one after the mail text and one already at the sender.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, HostileServer,
    ::testing::Values(HostileCase{"premature_reply", [](auto &o) { o.PrematureReply = "250 2.0.0 Message accepted"; }},
                      HostileCase{"huge_reply_to_the_text", [](auto &o) { o.HugeReply["TEXT"] = 60000; }},
                      HostileCase{"huge_refusal_of_the_sender", [](auto &o) { o.HugeReply["MAIL"] = 60000; }}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

TEST_F(SendScore, AHugeReplyIsWholeBehindTheDetails)
{
    SmtpTestServer hostile;
    SmtpTestServer::Options options;
    options.HugeReply["TEXT"] = 60000;
    hostile.Start(options);
    Recreate(hostile.Port());
    boxes.AllowErrors = true;
    Show(1, [&](TfrmSendScore &w) {
        Send(w);
        w.reject();
    });
    ASSERT_EQ(boxes.Errors().size(), 1);
    EXPECT_TRUE(boxes.Errors()[0].startsWith("554 xxxx"));
    EXPECT_TRUE(boxes.Errors()[0].endsWith("..."));
    const QString details = boxes.Details().value(0);
    EXPECT_GT(details.size(), 50000);
    // chopped(3) takes off the three dots, and what is left must be the start of the details: the
    // box shows the same reply, cut short.
    EXPECT_TRUE(details.startsWith(boxes.Errors()[0].chopped(3)));
}

TEST(SendScoreRules, UsableSenderAddresses)
{
    // Blanks around an address are allowed here; the sender cases below show that they are gone
    // when the mail is sent.
    for (const char *good : {"ann@example.org", "a.b+c@mail.example.co.uk", "x@localhost", " ann@example.org "})
        EXPECT_TRUE(SmtpMessage::UsableAddress(good)) << good;
    // The entry with CR LF would carry a second SMTP command behind the address if it were taken.
    for (const char *bad : {"", "-", "ann", "@example.org", "ann@", "ann@@example.org", "ann example@x.org",
                            "ann@example.org\r\nRCPT TO:<x@y>", "<ann@example.org>", "ann@-example.org",
                            "ann..smith@example.org", ".ann@example.org", "ann.@example.org"})
        EXPECT_FALSE(SmtpMessage::UsableAddress(bad)) << bad;
}

// The player's e-mail entry and the sender the mail goes out with: every address the mail
// layer would refuse makes the mail go from the default sender, with the player's name.
struct SenderCase {
    const char *name;
    QString entry;
    QString mailFrom;  // empty: the default sender
};

class SenderAddress : public SubmissionFixture, public ::testing::WithParamInterface<SenderCase> {};

TEST_P(SenderAddress, TheMailLayerDecidesAndTheWindowFollows)
{
    const SenderCase &c = GetParam();
    SetRecord({"Ann Example", "annie", c.entry, "-", "-"});
    TModalResult result = TModalResult::None;
    // Ok comes back for the refused entries too: a bad address changes the sender and never stops
    // the score.
    result = Show(9, [&](TfrmSendScore &w) { Send(w); });
    EXPECT_EQ(result, TModalResult::Ok);
    EXPECT_TRUE(boxes.Errors().isEmpty()) << boxes.Errors().join(u'|').toStdString();
    EXPECT_TRUE(boxes.Messages().isEmpty()) << boxes.Messages().join(u'|').toStdString();
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const QString expected = c.mailFrom.isEmpty() ? QString(DefaultSender) : c.mailFrom;
    EXPECT_EQ(messages[0].MailFrom, expected);
    // The name is the same whichever address is used, so the default sender still tells who
    // played.
    EXPECT_EQ(messages[0].FromName, "Ann Example");
}

// SMTP allows 64 characters before the @, so 65 is the first length that fails. An underscore in
// the domain is accepted and sent as typed.
INSTANTIATE_TEST_SUITE_P(
    Entries, SenderAddress,
    ::testing::Values(SenderCase{"plain", "ann@example.org", "ann@example.org"},
                      SenderCase{"blanks_around", "  ann@example.org  ", "ann@example.org"},
                      SenderCase{"underscore_in_domain", "ann@exa_mple.org", "ann@exa_mple.org"},
                      SenderCase{"two_dots", "ann..smith@example.org", ""},
                      SenderCase{"leading_dot", ".ann@example.org", ""},
                      SenderCase{"trailing_dot", "ann.@example.org", ""},
                      SenderCase{"local_part_of_65", QString(65, u'a') + "@example.org", ""},
                      SenderCase{"no_at", "ann", ""},
                      SenderCase{"tab_inside", "ann\t@example.org", ""}),
    [](const ::testing::TestParamInfo<SenderCase> &info) { return std::string(info.param.name); });

// The sender's name as a modern mail reader parses it from the header the mail carries.
struct NameCase {
    const char *name;
    QString fullName;
};

class SenderName : public SubmissionFixture, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SenderName, ArrivesExactlyAsTyped)
{
    SetRecord({GetParam().fullName, "annie", "ann@example.org", "-", "-"});
    Show(9, [&](TfrmSendScore &w) { Send(w); });
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].FromName, GetParam().fullName);
    // Takes the header block, up to the first empty line. Splitting at LF leaves the CR on each
    // line, so 79 here means 78 characters of text, the length the mail format recommends as the
    // most.
    for (const QByteArray &line : messages[0].Data.left(messages[0].Data.indexOf("\r\n\r\n")).split('\n'))
        EXPECT_LE(line.size(), 79) << line.toStdString();
}

// With the address behind them the long names do not fit on one header line, so they have to be
// split and joined again with nothing lost or added. The last one mixes quotes and a comma, which
// have a meaning of their own in an address header, with a letter outside ASCII.
INSTANTIATE_TEST_SUITE_P(
    Names, SenderName,
    ::testing::Values(NameCase{"ascii", "Ann Example"},
                      NameCase{"umlaut", QString::fromUtf8("Jürgen Müller")},
                      NameCase{"long_umlauts", QString::fromUtf8("Jürgen Müller-Lüdenscheidt von und zu Östlund Ährenfeld")},
                      NameCase{"long_ascii", "Annabelle Josephine Smith-Whitaker of the Northern Highlands and Islands Trust"},
                      NameCase{"cyrillic", QString::fromUtf8("Александр Сергеевич Пушкин")},
                      NameCase{"specials", QString::fromUtf8("Ann \"Nick\" O'Brien, Jr. Müller")}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });
// A companion file that cannot be taken (a link, one over 1 MiB) no longer stands first in line
// for good, and is no connection failure: the link is named with its reason, once a run; the
// large one is named in the mail; the next file goes.
TEST_F(SendScore, ACompanionFileThatCannotBeTakenIsNamedAndTheNextOneGoes)
{
    boxes.AllowErrors = true;
    // The name does not end in .qxf, so this file is not a candidate itself and could only get
    // into the mail through the link.
    WriteCompanion("elsewhere.bin", {{1, "not for the maker"}});
    ASSERT_TRUE(QFile::link(dir.File("elsewhere.bin"), dir.File("a.qxf")));
    const QByteArray large(1024 * 1024 + 1, 'x');
    dir.Write("big.qxf", large);
    WriteCompanion("c.qxf", {{2, "the result"}});
    QStringList memo;
    QString status;
    Show(5, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        status = Status(w);
        Send(w);
    });
    const QStringList expected{"5 by : annie", " ", Summary, " ",
                               QString("The companion file \"big.qxf\" is too large to send (%1 bytes)").arg(large.size()),
                               "the result"};
    // By name a.qxf and big.qxf both come before c.qxf. The link leaves no trace in the body, the
    // large file leaves its notice, and c.qxf gives the lines.
    EXPECT_EQ(memo, expected);
    EXPECT_EQ(status, "Connected");
    EXPECT_EQ(boxes.Messages(), QStringList()) << "no connection failure";
    EXPECT_EQ(boxes.Errors(),
              QStringList{"The companion file " + dir.File("a.qxf") + " cannot be sent: it is a symbolic link, not a file."});
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(BodyLines(server.Messages()[0]), expected);
    // Of the three only the file whose lines were sent is deleted.
    EXPECT_FALSE(dir.Exists("c.qxf"));
    EXPECT_TRUE(QFileInfo(dir.File("a.qxf")).isSymLink());
    EXPECT_EQ(dir.Read("big.qxf"), large);

    Show(6, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        w.reject();
    });
    // With c.qxf gone the notice is all that follows the summary. The large file is named again in
    // this showing, while the link stays unmentioned.
    EXPECT_EQ(memo.mid(4), QStringList{expected[4]});
    EXPECT_EQ(boxes.Errors().size(), 1) << "told once a run";
}
}
