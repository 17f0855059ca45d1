// The league in the game: the copies of the published standings and game statuses fetched from
// a real nginx over TLS (a throw-away CA given through the mail's extra-certificate setting),
// conditional requests, every bad answer one line in the log with the last good copy kept, the
// rank beside the verdict, and a slow server that never holds up a game.
#include "LeagueProgram.h"

#include "FakeClock.h"
#include "GameExport.h"
#include "GameKey.h"
#include "LeagueCopy.h"
#include "LeagueFetch.h"
#include "LeagueMails.h"
#include "LeagueStandings.h"
#include "Main.h"
#include "Progress.h"
#include "ProgressLeague.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "ScriptedBoxes.h"
#include "SendScore.h"
#include "SendScorePeer.h"
#include "SentGames.h"
#include "SmtpTestServer.h"
#include "TempDir.h"
#include "TestWindows.h"
#include "WebTestServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// What the game logs in "tazmo.league", gathered while a test runs.
QStringList *leagueLog = nullptr;
QtMessageHandler previousHandler = nullptr;

void gather(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (leagueLog && context.category && QByteArray(context.category) == "tazmo.league")
        leagueLog->append(message);
    else if (previousHandler)
        previousHandler(type, context, message);
}

// The published league: four players' signed games, filed and published by the real program
// into the web server's folder, with a damaged and a huge standings file beside it.
class LeagueSite {
public:
    LeagueSite()
    {
        if (!server.Start(why))
            return;
        for (const char *sub : {"Maildir/new", "Maildir/cur", "Maildir/tmp", "keys"})
            QDir().mkpath(dir.Path() + QLatin1String(sub));
        const QStringList nicknames{"annp", "bob", "cid", "dora"};
        int n = 0;
        for (int p = 0; p < nicknames.size(); ++p) {
            const TGameKey key = MakeKey(dir.Path() + "keys", nicknames[p]);
            TGamePlan plan;
            plan.Nickname = nicknames[p];
            plan.Seed = quint32(p + 1);
            plan.Random = uint32_t(p * 977);
            plan.ReactionMs = 380 + 150 * p;
            plan.Finished = QDateTime::currentDateTimeUtc().addSecs(-600).toOffsetFromUtc(3600);
            const TGameReport report = PlayedGame(plan, key);
            totals.push_back(report.Played.Total);
            uuids.push_back(report.Game.toString(QUuid::WithoutBraces));
            dir.Write(QStringLiteral("Maildir/new/%1.M1P1.test").arg(1765790000 + n++), SignedScoreMail(report, key));
        }
        const QString db = "sqlite:" + dir.File("league.sqlite");
        const TLeagueRun ingest = LeagueProgram::Run({"--database", db, "ingest", dir.Path() + "Maildir"});
        const TLeagueRun publish = LeagueProgram::Run({"--database", db, "publish", server.Root() + "league"});
        if (ingest.Exit != 0 || publish.Exit != 0) {
            why = ingest.Err + publish.Err;
            return;
        }
        QDir().mkpath(server.Root() + "damaged");
        QDir().mkpath(server.Root() + "huge");
        QDir().mkpath(server.Root() + "text");
        write("damaged/standings.json", Standings().replace("\"boards\"", "\"b0ards\""));
        write("huge/standings.json", Standings().chopped(1) + ",\"pad\":\"" + QByteArray(6 * 1024 * 1024, 'x') + "\"}");
        write("text/standings.json", "<html>the league is down for maintenance</html>");
        ok = true;
    }
    QByteArray Standings() const
    {
        QFile f(server.Root() + "league/standings.json");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(server.Root() + name);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
    TSettings Settings(const QString &path) const
    {
        TSettings s = TSettings::FromEnvironment();
        s.LeagueUrl = server.Url(path);
        s.CaFile = server.CaFile();
        return s;
    }

    bool ok = false;
    QString why;
    TempDir dir;
    WebTestServer server;
    std::vector<int32_t> totals;
    QStringList uuids;
};

LeagueSite *site = nullptr;

class LeagueInGame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { site = new LeagueSite; }
    static void TearDownTestSuite()
    {
        LeagueFetch::Stop();
        delete site;
        site = nullptr;
    }
    void SetUp() override
    {
        if (!site->ok)
            GTEST_SKIP() << site->why.toStdString();
        QDir().mkpath(data.Path());
        log.clear();
        leagueLog = &log;
        previousHandler = qInstallMessageHandler(gather);
    }
    void TearDown() override
    {
        LeagueFetch::Stop();
        qInstallMessageHandler(previousHandler);
        leagueLog = nullptr;
    }
    // Refreshes the copies and waits until the refresh has ended.
    void Refresh(const TSettings &settings, const QStringList &uuids = {})
    {
        LeagueFetch::Refresh(settings, data.Path(), uuids);
        ASSERT_TRUE(QTest::qWaitFor([] { return !LeagueFetch::Busy(); }, 20000)) << "the refresh never ended";
    }
    // Starts `smtp` delivering into `maildir`; the settings of a game that fetches the league
    // from `leaguePath` of the site and mails its scores through `smtp`.
    static TSettings MailingSettings(SmtpTestServer &smtp, const QString &maildir, const QString &leaguePath)
    {
        SmtpTestServer::Options options;
        options.Maildir = maildir;
        smtp.Start(options);
        TSettings settings = site->Settings(leaguePath);
        settings.SmtpHost = "127.0.0.1";
        settings.SmtpPort = smtp.Port();
        settings.ScoreMailbox = "scores@zelvix.test";
        settings.DefaultSender = "tazmo@zelvix.test";
        settings.TlsMode = "auto";
        return settings;
    }
    QByteArray copyFile(const QString &siteFile = "standings.json") const
    {
        QFile f(LeagueCopyPath(data.Path(), siteFile));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TempDir data;
    QStringList log;
};

TEST_F(LeagueInGame, AFetchedCopyIsTheVerifiedFileKeptPrivateAndAskedForAgainConditionally)
{
    Refresh(site->Settings("league/"), site->uuids);
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    const auto copy = ReadLeagueCopy(data.Path(), "standings.json");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Body, site->Standings());
    EXPECT_FALSE(copy->ETag.isEmpty());
    EXPECT_NEAR(double(copy->FetchedSecs), double(QDateTime::currentSecsSinceEpoch()), 60);
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(LeagueCopyPath(data.Path(), "standings.json")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Each game's status, from its own small file.
    for (const QString &uuid : site->uuids) {
        const auto status = ReadLeagueCopy(data.Path(), LeagueStandings::StatusFileName(uuid));
        ASSERT_TRUE(status) << uuid.toStdString();
        const auto statuses = LeagueStandings::ReadStatuses(status->Body);
        ASSERT_TRUE(statuses.Ok()) << statuses.Message().toStdString();
        EXPECT_TRUE(std::any_of(statuses->begin(), statuses->end(),
                                [&](const LeagueStandings::TGameStatus &s) { return s.Uuid == uuid && s.Status == "counted"; }));
    }

    // Asked again: the server answers 304, the copy stays and its time is the answer's.
    TLeagueCopy older = *copy;
    older.FetchedSecs -= 3 * 86400;
    ASSERT_EQ(WriteLeagueCopy(data.Path(), "standings.json", older), "");
    Refresh(site->Settings("league/"));
    EXPECT_EQ(site->server.Statuses("/league/standings.json"), QList<int>({200, 304}));
    const auto vouched = ReadLeagueCopy(data.Path(), "standings.json");
    ASSERT_TRUE(vouched);
    EXPECT_EQ(vouched->Body, copy->Body);
    EXPECT_GE(vouched->FetchedSecs, copy->FetchedSecs);
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

struct TBadAnswer {
    const char *Name;
    QString Path;        // under the server, or a whole URL when it has a scheme
    bool WithCa = true;  // the throw-away CA given through the extra-certificate setting
    const char *Logged;  // what the one log line says
};

class BadAnswers : public LeagueInGame, public ::testing::WithParamInterface<TBadAnswer> {};

TEST_P(BadAnswers, OneLineInTheLogAndTheLastGoodCopyStays)
{
    Refresh(site->Settings("league/"));
    const QByteArray good = copyFile();
    ASSERT_FALSE(good.isEmpty());
    log.clear();

    TSettings settings = site->Settings(GetParam().Path);
    if (GetParam().Path.contains("://"))
        settings.LeagueUrl = QString(GetParam().Path).replace("PORT", QString::number(site->server.Port()));
    if (!GetParam().WithCa)
        settings.CaFile.clear();
    Refresh(settings);
    EXPECT_EQ(copyFile(), good);
    ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].contains(GetParam().Logged)) << log[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BadAnswers,
    ::testing::Values(TBadAnswer{"Damaged", "damaged/", true, "is not usable: the standings are damaged"},
                      TBadAnswer{"NotJson", "text/", true, "is not usable: the standings are not JSON"},
                      TBadAnswer{"Huge", "huge/", true, "refused an answer over"},
                      TBadAnswer{"RedirectToAnotherHost", "moved/", true, "refused a redirect to another place"},
                      TBadAnswer{"Missing", "nowhere/", true, "cannot fetch"},
                      TBadAnswer{"UnknownCertificateAuthority", "league/", false, "cannot fetch"},
                      TBadAnswer{"NoServer", "https://127.0.0.1:1/league/", true, "cannot fetch"},
                      TBadAnswer{"NotHttps", "http://127.0.0.1:PORT/league/", true, "not an HTTPS one"}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(LeagueInGame, ARedirectOnTheSameHostIsFollowed)
{
    Refresh(site->Settings("same/"));
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
    const auto copy = ReadLeagueCopy(data.Path(), "standings.json");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Body, site->Standings());
}

// A played game in the real main window, its verdict box's text.
QString verdictAfterAGame(const QString &folder, const TSettings &settings, int32_t &total)
{
    FakeClock clock;
    ScriptedBoxes boxes;
    auto window = MakeMainWindow(clock, folder, settings);
    frmMain = window.get();
    MakeDialogWindows(settings);
    QString verdict;
    if (ShowMainWindow(*window, boxes)) {
        boxes.QueueAnswer(TModalResult::No);  // no level 2
        boxes.QueueAnswer(TModalResult::No);  // nothing sent
        PlayLevelOne(*window, clock, THumanPace{});
        total = window->total();
        for (const ScriptedBoxes::Shown &shown : boxes.Log)
            if (shown.kind == ScriptedBoxes::Shown::Confirm && shown.text.contains("send the results"))
                verdict = shown.text;
    }
    DeleteDialogWindows();
    window.reset();
    frmMain = nullptr;
    return verdict;
}

TEST_F(LeagueInGame, TheVerdictTellsTheRankFromTheLastCopyAndNothingWithoutOne)
{
    const TSettings settings = site->Settings("league/");
    int32_t total = 0;
    const QString plain = verdictAfterAGame(data.Path(), settings, total);
    EXPECT_EQ(plain, "Sorry, but we have to tag you as a sunday mouse driver !\r\nDo you want to send the results ?");
    // The game's end asked for a copy in the background.
    ASSERT_TRUE(QTest::qWaitFor([] { return !LeagueFetch::Busy(); }, 20000));
    ASSERT_TRUE(ReadLeagueCopy(data.Path(), "standings.json"));

    const QString ranked = verdictAfterAGame(data.Path(), settings, total);
    static const QRegularExpression sentence(
        "^Sorry, but we have to tag you as a sunday mouse driver !\r\nYour (-?\\d+) would rank (\\d+)(st|nd|rd|th) of 4 "
        "this week \\(top (\\d+) %\\)\r\nDo you want to send the results \\?$");
    const auto match = sentence.match(ranked);
    ASSERT_TRUE(match.hasMatch()) << ranked.toStdString();
    EXPECT_EQ(match.captured(1).toInt(), total);
    // Its rank among the four published players, as near as the total's bucket tells it.
    const auto above = [&](double t) { return 1 + std::count_if(site->totals.begin(), site->totals.end(), [&](int32_t b) { return b > t; }); };
    const int rank = match.captured(2).toInt();
    EXPECT_GE(rank, above(total + std::abs(total) * 0.005 + 1));
    EXPECT_LE(rank, above(total - std::abs(total) * 0.005 - 1));
    EXPECT_EQ(match.captured(4).toInt(), std::max(1, int(std::lround(rank * 100.0 / 4))));

    // A copy older than a day says how old it is.
    ASSERT_TRUE(QTest::qWaitFor([] { return !LeagueFetch::Busy(); }, 20000));
    auto copy = *ReadLeagueCopy(data.Path(), "standings.json");
    copy.FetchedSecs -= 3 * 86400 + 60;
    ASSERT_EQ(WriteLeagueCopy(data.Path(), "standings.json", copy), "");
    TSettings offline = settings;
    offline.LeagueUrl = "https://127.0.0.1:1/league/";
    const QString aged = verdictAfterAGame(data.Path(), offline, total);
    EXPECT_TRUE(aged.contains("(top ") && aged.contains(", as the league stood 3 days ago\r\n")) << aged.toStdString();
}

TEST_F(LeagueInGame, ASlowServerNeverHoldsUpTheNextGame)
{
    // The first game's end asks the slow server (100 bytes a second); the next game is played
    // whole while that answer still trickles in.
    int32_t total = 0;
    const QString first = verdictAfterAGame(data.Path(), site->Settings("slow/"), total);
    EXPECT_FALSE(first.isEmpty());
    ASSERT_TRUE(LeagueFetch::Busy());
    const QString second = verdictAfterAGame(data.Path(), site->Settings("slow/"), total);
    EXPECT_FALSE(second.isEmpty());
    EXPECT_TRUE(LeagueFetch::Busy()) << "the slow answer came sooner than the test can tell";
    EXPECT_FALSE(ReadLeagueCopy(data.Path(), "standings.json"));
}

// A game played and mailed is one record everywhere: the mail the league files, the row the
// game keeps of it, the player's export, and the status the league publishes for it.
TEST_F(LeagueInGame, TheMailedTheExportedAndTheLeaguesRecordAreOne)
{
    TempDir mail;
    SmtpTestServer smtp;
    TSettings settings = MailingSettings(smtp, mail.Path() + "Maildir", "league/");
    data.Write("Tazmo.ifo", "Ann Example\r\nannie\r\nann@example.org\r\n-\r\n12 Main St\r\n");

    FakeClock clock;
    ScriptedBoxes boxes;
    auto window = MakeMainWindow(clock, data.Path(), settings);
    frmMain = window.get();
    MakeDialogWindows(settings);
    ASSERT_TRUE(ShowMainWindow(*window, boxes));
    boxes.QueueAnswer(TModalResult::No);   // no level 2
    boxes.QueueAnswer(TModalResult::Yes);  // send the results
    boxes.QueueModal([](QDialog &d) { QTest::mouseClick(Peer(static_cast<TfrmSendScore &>(d)).btnSendScore(), Qt::LeftButton); });
    PlayLevelOne(*window, clock, THumanPace{});
    const int32_t total = window->total();
    DeleteDialogWindows();
    window.reset();
    frmMain = nullptr;
    ASSERT_EQ(smtp.Messages().size(), 1u);

    TFileResult read;
    const std::vector<TSentGame> sent = TSentGames(data.Path()).Read(read);
    ASSERT_TRUE(read.Ok()) << read.Message().toStdString();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Total, total);

    // The export names the game as it was mailed, with the generator's state at Start.
    const auto key = TGameKey::LoadOrCreate(data.File(TGameKey::FileName));
    ASSERT_TRUE(key.Ok()) << key.Message().toStdString();
    int exportedGames = 0;
    const TFileResult exportedFile = ExportGames(data.Path(), TExportOwner{"Zelvix Tazmo", "1.0", "annie", key->PublicKey(), {}},
                                                 data.File("mine.json"), TExportFormat::Json, exportedGames);
    ASSERT_TRUE(exportedFile.Ok()) << exportedFile.Message().toStdString();
    const QJsonArray exported = QJsonDocument::fromJson(data.Read("mine.json")).array();
    ASSERT_EQ(exported.size(), 1);
    EXPECT_EQ(exported[0].toObject()["game"].toString(), sent[0].Uuid);
    EXPECT_EQ(qint64(exported[0].toObject()["random"].toDouble()), qint64(sent[0].Random));

    // The league files the mail and publishes the game's status under the same UUID.
    const QString db = "sqlite:" + mail.File("league.sqlite");
    ASSERT_EQ(LeagueProgram::Run({"--database", db, "ingest", mail.Path() + "Maildir"}).Exit, 0);
    ASSERT_EQ(LeagueProgram::Run({"--database", db, "publish", mail.Path() + "site"}).Exit, 0);
    const auto statuses = LeagueStandings::ReadStatuses(mail.Read("site/" + LeagueStandings::StatusFileName(sent[0].Uuid)));
    ASSERT_TRUE(statuses.Ok()) << statuses.Message().toStdString();
    ASSERT_EQ(statuses->size(), 1u);
    EXPECT_EQ(statuses->front().Uuid, sent[0].Uuid);
    EXPECT_EQ(statuses->front().Status, "counted");
    EXPECT_EQ(statuses->front().Rank, 1);
}

// Plays a level-1 game in the real main window on `folder` and mails it through `settings`.
void playAndSend(const QString &folder, const TSettings &settings)
{
    FakeClock clock;
    ScriptedBoxes boxes;
    auto window = MakeMainWindow(clock, folder, settings);
    frmMain = window.get();
    MakeDialogWindows(settings);
    if (ShowMainWindow(*window, boxes)) {
        boxes.QueueAnswer(TModalResult::No);   // no level 2
        boxes.QueueAnswer(TModalResult::Yes);  // send the results
        boxes.QueueModal([](QDialog &d) { QTest::mouseClick(Peer(static_cast<TfrmSendScore &>(d)).btnSendScore(), Qt::LeftButton); });
        PlayLevelOne(*window, clock, THumanPace{});
    }
    DeleteDialogWindows();
    window.reset();
    frmMain = nullptr;
}

// The progress window's league part after the player's games were mailed: counted with its
// rank, refused with the league's reason, not yet seen; the best against the top tens.
TEST_F(LeagueInGame, TheProgressWindowShowsWhatTheLeagueMadeOfEachMailedGame)
{
    SmtpTestServer smtp;
    TSettings settings = MailingSettings(smtp, site->dir.Path() + "Maildir2", "league2/");
    ScopedEnv env;
    env.Set("TAZMO_LEAGUE_URL", settings.LeagueUrl.toUtf8());
    env.Set("TAZMO_SMTP_CA_FILE", settings.CaFile.toUtf8());

    // Ann mails a game the league counts; another install mails one under the nickname "annp",
    // which the league's player of that name holds with another key: refused.
    TempDir other;
    data.Write("Tazmo.ifo", "Ann Example\r\nannie\r\nann@example.org\r\n-\r\n12 Main St\r\n");
    other.Write("Tazmo.ifo", "Eve Example\r\nannp\r\neve@example.org\r\n-\r\n1 Side St\r\n");
    playAndSend(data.Path(), settings);
    playAndSend(other.Path(), settings);
    ASSERT_EQ(smtp.Messages().size(), 2u);
    const QString db = "sqlite:" + site->dir.File("league.sqlite");
    ASSERT_EQ(LeagueProgram::Run({"--database", db, "ingest", site->dir.Path() + "Maildir2"}).Exit, 0);
    ASSERT_EQ(LeagueProgram::Run({"--database", db, "publish", site->server.Root() + "league2"}).Exit, 0);
    // A second game of Ann's the league has not filed yet.
    playAndSend(data.Path(), settings);

    auto open = [&](const QString &folder) {
        FakeClock clock;
        ScriptedBoxes boxes;
        auto window = MakeMainWindow(clock, folder, settings);
        window->ShowProgress();
        EXPECT_TRUE(QTest::qWaitFor([] { return !LeagueFetch::Busy(); }, 20000));
        QApplication::processEvents();
        TLeaguePart *part = window->Progress()->league;
        QStringList rows;
        for (int r = 0; r < part->tblSent->rowCount(); ++r)
            rows += part->tblSent->item(r, 3)->text();
        // All time's rows: those after its heading.
        QStringList top;
        bool allTime = false;
        for (int r = 0; r < part->tblTop->rowCount(); ++r) {
            if (part->tblTop->item(r, 0)->text() == "All time")
                allTime = true;
            else if (allTime)
                top += part->tblTop->item(r, 1)->text();
        }
        return std::make_tuple(rows, top, part->lblLeague->text());
    };
    const auto [annRows, annTop, annLine] = open(data.Path());
    EXPECT_EQ(annRows, QStringList({"not yet seen", "counted, rank 2 of 5"})) << annLine.toStdString();
    EXPECT_TRUE(annTop.contains("annp") && annTop.contains("annie")) << annTop.join(",").toStdString();
    EXPECT_TRUE(annTop.contains("> your best")) << annTop.join(",").toStdString();
    EXPECT_TRUE(annLine.contains("your best ") && annLine.contains(" of 5 of all time, better than ")) << annLine.toStdString();
    const auto [eveRows, eveTop, eveLine] = open(other.Path());
    EXPECT_EQ(eveRows, QStringList({"refused: nickname held by another player"})) << eveLine.toStdString();
}
}
