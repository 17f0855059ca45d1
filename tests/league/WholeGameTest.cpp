// From the player's click to the maker's page: games played in the real main window at human
// paces, sent through the submission window to the loopback server, which delivers them into a
// Maildir as Postfix would; then the real tazmo-league files them and publishes the site.
#include "LeagueProgram.h"

#include "FakeClock.h"
#include "Random.h"
#include "Main.h"
#include "ScriptedBoxes.h"
#include "SendScore.h"
#include "SendScorePeer.h"
#include "SmtpTestServer.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "TestWindows.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <limits>
#include <gtest/gtest.h>

namespace {
using TKind = TTestDatabase::TKind;

struct TPaceCase {
    const char *Name;
    THumanPace Pace;
};

// People's paces, each with its spread in time and place: all of them count.
const std::vector<TPaceCase> &paces()
{
    static const std::vector<TPaceCase> all = {
        {"brisk", {480, 360, 25, 0.6, 11}},
        {"steady", {700, 520, 30, 0.5, 12}},
        {"relaxed", {1100, 850, 35, 0.7, 13}},
        {"tight on the squares", {650, 480, 20, 0.3, 14}},
    };
    return all;
}

class WholeGame : public ::testing::TestWithParam<TKind> {};

// Games played in the real main window at several human paces, each sent through the
// submission window to the loopback server, which delivers into a Maildir as Postfix would;
// the real tazmo-league files every one as counted and ranks the best on its page.
TEST_P(WholeGame, EveryHumanPaceCountsAndIsRankedOnTheMakersPage)
{
    TempDir dir;
    QString why;
    const auto db = TTestDatabase::Make(GetParam(), dir.Path().chopped(1), why);
    if (!db) {
        if (TTestDatabase::ServerRequired())
            FAIL() << why.toStdString();
        GTEST_SKIP() << why.toStdString();
    }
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
    int32_t best = std::numeric_limits<int32_t>::min();
    for (const TPaceCase &pace : paces()) {
        boxes.QueueAnswer(TModalResult::No);   // no level 2
        boxes.QueueAnswer(TModalResult::Yes);  // send the results
        boxes.QueueModal([](QDialog &d) {
            auto &w = static_cast<TfrmSendScore &>(d);
            QTest::mouseClick(Peer(w).btnSendScore(), Qt::LeftButton);
        });
        PlayLevelOne(*window, clock, pace.Pace);
        ASSERT_TRUE(window->btnStart->isEnabled()) << pace.Name << ": the game did not end";
        best = std::max(best, window->total());
        clock.Advance(60000);
    }
    DeleteDialogWindows();
    window.reset();
    frmMain = nullptr;
    ASSERT_EQ(server.Messages().size(), paces().size());

    const int games = int(paces().size());
    const TLeagueRun ingest = LeagueProgram::Run({"--database", db->Url(), "ingest", dir.Path() + "Maildir"});
    ASSERT_EQ(ingest.Exit, 0) << ingest.Err.toStdString();
    EXPECT_EQ(ingest.Count("counted"), games) << ingest.Out.toStdString();
    const TLeagueRun publish = LeagueProgram::Run({"--database", db->Url(), "publish", dir.Path() + "site"});
    ASSERT_EQ(publish.Exit, 0) << publish.Err.toStdString();
    const QString index = QString::fromUtf8(dir.Read("site/index.html"));
    const qsizetype row = index.indexOf(QStringLiteral(">annie</a></td>"));
    ASSERT_GE(row, 0) << index.toStdString();
    const qsizetype rowEnd = index.indexOf(QStringLiteral("</tr>"), row);
    EXPECT_TRUE(index.mid(row, rowEnd - row).contains(QStringLiteral("<td class=\"num total\">%1</td>").arg(best)))
        << index.toStdString();
}

// The player's half of the maker's Postfix recipe (scripts/postfix-recipe.sh starts that Postfix
// on loopback and names its port): one game played in the real main window and sent through the
// submission window to the maker's address, tazmo@zelvix.com, as the game is set up out of the
// box. Its total goes into the file the script names, for it to find on the published page.
TEST(WholeGameToPostfix, PlayedAndSentToTheMakersAddress)
{
    const QByteArray port = qgetenv("TAZMO_LEAGUE_RECIPE_SMTP_PORT"), totalFile = qgetenv("TAZMO_LEAGUE_RECIPE_TOTAL");
    if (port.isEmpty() || totalFile.isEmpty())
        GTEST_SKIP() << "run by scripts/postfix-recipe.sh, which starts the Postfix it sends to";
    TempDir dir;
    qputenv("TAZMO_SMTP_HOST", "127.0.0.1");
    qputenv("TAZMO_SMTP_PORT", port);
    qunsetenv("TAZMO_SCORE_MAILBOX");
    qunsetenv("TAZMO_SENDER");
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
    PlayLevelOne(*window, clock, paces()[1].Pace);
    ASSERT_TRUE(window->btnStart->isEnabled()) << "the game did not end";
    const int32_t total = window->total();
    DeleteDialogWindows();
    window.reset();
    frmMain = nullptr;
    EXPECT_TRUE(boxes.Errors().isEmpty()) << boxes.Errors().join(u'\n').toStdString();
    QFile out(QString::fromLocal8Bit(totalFile));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray::number(total) + '\n');
}

INSTANTIATE_TEST_SUITE_P(Databases, WholeGame, ::testing::Values(TKind::Sqlite, TKind::Postgresql),
                         [](const auto &info) { return info.param == TKind::Sqlite ? "SQLite" : "PostgreSQL"; });
}
