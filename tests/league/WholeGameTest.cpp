// From the player's click to the maker's page: a game played in the real main window at a human
// pace, sent through the submission window to the loopback server, which delivers it into a
// Maildir as Postfix would; then the real tazmo-league files it and publishes the site.
#include "LeagueProgram.h"

#include "FakeClock.h"
#include "Tazmo_Lib.h"
#include "Main.h"
#include "ScriptedBoxes.h"
#include "SendScore.h"
#include "SendScorePeer.h"
#include "SmtpTestServer.h"
#include "TempDir.h"
#include "TestWindows.h"

#include <QDir>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {
TEST(WholeGame, SentByThePlayerRankedOnTheMakersPage)
{
    TempDir dir;
    SmtpTestServer server;
    SmtpTestServer::Options options;
    options.Maildir = dir.Path() + "Maildir";
    server.Start(options);
    qputenv("TAZMO_SMTP_HOST", "127.0.0.1");
    qputenv("TAZMO_SMTP_PORT", QByteArray::number(server.Port()));
    qputenv("TAZMO_SCORE_MAILBOX", "scores@zelvix.test");
    qputenv("TAZMO_SENDER", "tazmo@zelvix.test");
    qputenv("TAZMO_SMTP_TLS", "auto");

    const QString data = dir.Path() + "player/";
    ASSERT_TRUE(QDir().mkpath(data));
    dir.Write("player/Tazmo.ifo", "Ann Example\r\nannie\r\nann@example.org\r\n-\r\n12 Main St\r\n");
    ResetRandom();
    FakeClock clock;
    ScriptedBoxes boxes;
    auto window = MakeMainWindow(clock, data);
    frmMain = window.get();
    MakeDialogWindows();
    ASSERT_TRUE(ShowMainWindow(*window, boxes)) << "the instructions never came";
    boxes.QueueAnswer(TModalResult::No);   // no level 2
    boxes.QueueAnswer(TModalResult::Yes);  // send the results
    boxes.QueueModal([](QDialog &d) {
        auto &w = static_cast<TfrmSendScore &>(d);
        QTest::mouseClick(Peer(w).btnSendScore(), Qt::LeftButton);
    });
    // A quarter of a second between clicks: as fast as a good player, slower than a script.
    PlayLevelOne(*window, clock, {9000, 9000, 8000, 7500, 7000, 6500, 7000, 7500, 8000, 9000, 9500, 10000}, 250);
    const int32_t total = window->total();
    DeleteDialogWindows();
    window.reset();
    frmMain = nullptr;
    ASSERT_EQ(server.Messages().size(), 1u);
    ASSERT_EQ(QDir(dir.Path() + "Maildir/new").entryList(QDir::Files).size(), 1);

    ASSERT_NO_FATAL_FAILURE(LeagueProgram::IngestAndPublish("sqlite:" + dir.File("league.sqlite"), dir.Path(), 1));
    const QString index = QString::fromUtf8(dir.Read("site/index.html"));
    const qsizetype row = index.indexOf(QStringLiteral(">annie</a></td>"));
    ASSERT_GE(row, 0) << index.toStdString();
    const qsizetype rowEnd = index.indexOf(QStringLiteral("</tr>"), row);
    EXPECT_TRUE(index.mid(row, rowEnd - row).contains(QStringLiteral("<td class=\"num total\">%1</td>").arg(total)))
        << index.toStdString();
}
}
