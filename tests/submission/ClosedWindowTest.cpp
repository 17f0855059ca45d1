// The submission window closed by the player while the mail component works, and the end of
// what it does at the end of the run: nothing comes back from a closed window, a finished
// game stays finished, the goodbye to the server is short, and a record file that failed to
// load is never written by the window.
#include "SubmissionFixture.h"
#include "SendScorePeer.h"

#include "Errors.h"
#include "FakeClock.h"
#include "Main.h"
#include "Button.h"
#include "Panel.h"
#include "TestWindows.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <sys/stat.h>

namespace {
class ClosedWindow : public SubmissionFixture {
public:
    void TearDown() override
    {
        window.reset();
        frmMain = nullptr;
        qunsetenv("TAZMO_SMTP_REPLY_TIMEOUT_MS");
        SubmissionFixture::TearDown();
    }

    // Restarts the server with options; the submission window is made again to use it.
    void Restart(const SmtpTestServer::Options &options)
    {
        server.Stop();
        server.Start(options);
        Recreate(server.Port());
    }

    void OpenMainWindow()
    {
        window = MakeMainWindow(clock, dir.Path());
        frmMain = window.get();
        EXPECT_TRUE(ShowMainWindow(*window, boxes)) << "the instructions never came";
    }

    static void Click(TPanel *square) { QTest::mouseClick(square, Qt::LeftButton, {}, square->rect().center()); }

    // Level 1 through clicks, stage 1 a second under its target: a total of 2552.
    void PlayLevelOne()
    {
        ::PlayLevelOne(*window, clock, {9000, 9000, 8000, 7500, 7000, 6500, 7000, 7500, 8000, 9000, 9500, 10000});
    }

    int ArmedSquares() const { return ArmedCount(*window); }

    FakeClock clock;
    std::unique_ptr<TfrmMain> window;
};

enum class Closing { Escape, CloseBox };

class ClosedWhileConnecting : public ClosedWindow, public ::testing::WithParamInterface<Closing> {};

// A relay that greets and then never answers: the player closes the window while it connects,
// and goes on clicking the squares.
TEST_P(ClosedWhileConnecting, TheGameStaysFinishedAndNothingComesBack)
{
    SmtpTestServer::Options silent;
    silent.SilentAfterGreeting = true;
    // Far longer than the test may take: the window must not wait for it.
    qputenv("TAZMO_SMTP_REPLY_TIMEOUT_MS", "600000");
    Restart(silent);
    QByteArray full;
    for (int score = 1000; score >= 100; score -= 100)
        full += QByteArray::number(score) + "\r\n";
    dir.Write("Tazmo.sco", full);
    OpenMainWindow();

    boxes.QueueAnswer(TModalResult::No);   // no level 2
    boxes.QueueAnswer(TModalResult::Yes);  // send the results
    // The window is closed before the player could act in it: this script never runs.
    boxes.QueueModal([](QDialog &) { ADD_FAILURE() << "the window finished connecting"; });
    int armedWhileOpen = -1;
    bool closed = false;
    QTimer player;
    player.setInterval(5);
    QObject::connect(&player, &QTimer::timeout, [&] {
        if (closed || !frmSendScore->isVisible() || !Peer(frmSendScore).NMSMTP1().Busy()
            || !server.CommandLines().join(u' ').contains(u"EHLO"))
            return;
        closed = true;
        armedWhileOpen = ArmedSquares();
        if (GetParam() == Closing::Escape)
            QTest::keyClick(frmSendScore, Qt::Key_Escape);
        else
            frmSendScore->close();
    });
    player.start();
    QElapsedTimer took;
    took.start();
    PlayLevelOne();
    player.stop();
    ASSERT_TRUE(closed) << "the window never got to connect";
    EXPECT_LT(took.elapsed(), 120000) << "the closed window waited for the server";
    EXPECT_FALSE(frmSendScore->isVisible());
    EXPECT_EQ(armedWhileOpen, 0) << "a square reacted while the send window was open";
    EXPECT_EQ(ArmedSquares(), 0);
    EXPECT_TRUE(window->btnStart->isEnabled());
    EXPECT_FALSE(Peer(frmSendScore).NMSMTP1().Busy());

    // More clicks on every square: the game is over.
    for (int round = 0; round < 3; ++round)
        for (int n : {5, 1, 5, 2, 5, 3, 5, 4})
            Click(window->Square(n));
    QTest::qWait(300);
    EXPECT_EQ(boxes.Confirms().size(), 2) << "the end of the game ran again";
    EXPECT_EQ(boxes.Messages().size(), 1) << boxes.Messages().join(" | ").toStdString();
    EXPECT_TRUE(boxes.Errors().isEmpty());
    EXPECT_EQ(dir.Read("Tazmo.sco"),
              QByteArray("2552\r\n1000\r\n900\r\n800\r\n700\r\n600\r\n500\r\n400\r\n300\r\n200\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosedWhileConnecting, ::testing::Values(Closing::Escape, Closing::CloseBox),
                         [](const auto &info) { return std::string(info.param == Closing::Escape ? "Escape" : "CloseBox"); });

// The program's end says goodbye (QUIT) to a server that takes its time to answer: the
// window waits about a second, not the whole reply time-out.
TEST_F(ClosedWindow, TheGoodbyeAtTheEndIsShort)
{
    SmtpTestServer::Options slowQuit;
    slowQuit.Delays["QUIT"] = 120;
    qputenv("TAZMO_SMTP_REPLY_TIMEOUT_MS", "600000");
    Restart(slowQuit);
    Show(5, [&](TfrmSendScore &w) {
        ASSERT_TRUE(Peer(w).NMSMTP1().Connected());
        w.reject();
    });
    ASSERT_TRUE(Peer(frmSendScore).NMSMTP1().Connected());
    QElapsedTimer took;
    took.start();
    delete frmSendScore;
    frmSendScore = nullptr;
    // Room for a busy machine, yet a goodbye of a few seconds fails.
    EXPECT_LT(took.elapsed(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(server.CommandLines().contains("QUIT"), 5000);
}

// A pipe stands where the record's file should be: the record failed to load at start-up.
// Change info and a first-time send keep the details for the mail but never write the file;
// the player is told once.
TEST_F(ClosedWindow, ARecordFileThatFailedToLoadIsNeverWritten)
{
    const QString fifo = dir.File("Tazmo.ifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    SetRecord({"", "", "", "", ""}, false);
    EXPECT_FALSE(info.LoadFromDir(dir.Path()).Ok());
    boxes.AllowErrors = true;

    const auto fillIn = [](QDialog &d) {
        auto &dialog = static_cast<TfrmUserInfo &>(d);
        dialog.edtName->setText("Ann Example");
        dialog.edtNicName->setText("annie");
        dialog.edtPhone->setText("0123");
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    };
    EXPECT_EQ(Show(1552, [&](TfrmSendScore &w) {
                  boxes.QueueModal(fillIn);
                  Send(w);
              }),
              TModalResult::Ok);
    ASSERT_EQ(server.Messages().size(), 1u) << "the details still go into the mail";
    EXPECT_EQ(BodyLines(server.Messages()[0]).value(0), "1552 by : annie");
    ASSERT_EQ(boxes.Errors().size(), 1);
    EXPECT_TRUE(boxes.Errors()[0].contains(fifo)) << boxes.Errors()[0].toStdString();

    Show(1552, [&](TfrmSendScore &w) {
        boxes.QueueModal(fillIn);
        QTest::mouseClick(Peer(w).btnChange(), Qt::LeftButton);
        w.reject();
    });
    EXPECT_EQ(boxes.Errors().size(), 1) << "told once";
    const QFileInfo after(fifo);
    EXPECT_FALSE(after.isFile()) << "the pipe was replaced by a file";
    EXPECT_TRUE(after.exists());
}
}
