// The published site: its rankings, league.json, escaping of every text from a mail, no
// sender's address anywhere in it (the refusals go to the maker's report), the folder replaced
// whole; and the pages as a real browser (Debian's chromium, headless) renders them.
#include "LeagueDb.h"
#include "LeagueFixture.h"
#include "LeagueMails.h"
#include "LeagueProgram.h"
#include "Publish.h"
#include "QtPrinters.h"
#include "SmtpTestServer.h"
#include "TempDir.h"
#include "TestDatabase.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {
using TKind = TTestDatabase::TKind;
const QString Hostile = QStringLiteral("<script>alert(1)</script>");

// The nicknames of one ranking table, in page order, as text.
QStringList nicknamesIn(const QString &html, const QString &tableId)
{
    const qsizetype start = html.indexOf(QStringLiteral("<table id=\"%1\">").arg(tableId));
    const qsizetype end = html.indexOf(QStringLiteral("</table>"), start);
    if (start < 0 || end < 0)
        return {};
    static const QRegularExpression cell(QStringLiteral("<td class=\"nick\"><a href=\"[^\"]*\">(.*?)</a></td>"));
    QStringList names;
    auto it = cell.globalMatch(html.mid(start, end - start));
    while (it.hasNext())
        names += it.next().captured(1);
    return names;
}

// Played by hand-made games: each player's stage times decide the total.
TLeagueGame game(qint64 player, const QString &nickname, int32_t total, qint64 finished, qint64 received = 0)
{
    TLeagueGame g;
    g.PlayerId = player;
    g.Nickname = nickname;
    g.Total = total;
    g.FinishedUtc = finished;
    g.OffsetSecs = 3600;
    g.Received = received ? received : finished + 60;
    g.Times.fill(-1);
    for (int i = 0; i < 12; ++i)
        g.Times[size_t(i)] = 3000 + int32_t(player) * 100 + i;
    return g;
}

TEST(SiteRankings, BestPerPlayerTiesAndTheWeek)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1765800000, QTimeZone::utc());
    const qint64 day = 86400, t = now.toSecsSinceEpoch();
    const std::vector<TLeagueGame> games = {
        game(1, "ann", 5000, t - 30 * day), game(1, "ann", 9000, t - 20 * day), game(1, "ann", 100, t - day),
        game(2, "bob", 9000, t - 25 * day),  // ties ann's best, played earlier: ranked first, same rank
        game(3, "cid", -200, t - 2 * day),
        // Claims to have been played just now, but came in a month ago: not this week's.
        game(4, "dan", 99999, t - 60, t - 31 * day),
    };
    const auto files = BuildSite(games, {}, now);
    const QString index = QString::fromUtf8(SiteFileBytes(files, "index.html"));
    EXPECT_EQ(nicknamesIn(index, "all-time"), QStringList({"dan", "bob", "ann", "cid"}));
    EXPECT_EQ(nicknamesIn(index, "this-week"), QStringList({"ann", "cid"}));
    const QJsonObject json = QJsonDocument::fromJson(SiteFileBytes(files, "league.json")).object();
    EXPECT_EQ(json.keys(), QStringList({"games", "generated", "players", "top"}));
    EXPECT_EQ(json["players"].toInt(), 4);
    EXPECT_EQ(json["games"].toInt(), 6);
    EXPECT_EQ(json["generated"].toString(), "2025-12-15T12:00:00Z");
    const QJsonArray top = json["top"].toArray();
    ASSERT_EQ(top.size(), 4);
    EXPECT_EQ(top[0].toObject().keys(), QStringList({"finished", "levels", "nickname", "rank", "total"}));
    QList<int> ranks;
    for (const auto &entry : top)
        ranks += entry.toObject()["rank"].toInt();
    EXPECT_EQ(ranks, QList<int>({1, 2, 2, 4}));
    EXPECT_EQ(top[1].toObject()["nickname"].toString(), "bob");
    EXPECT_EQ(top[1].toObject()["total"].toInt(), 9000);
    EXPECT_EQ(top[1].toObject()["levels"].toInt(), 1);
    EXPECT_EQ(top[1].toObject()["finished"].toString(), "2025-11-20T13:00:00+01:00");
    // One page per player, its best per stage against the targets.
    const QString ann = QString::fromUtf8(SiteFileBytes(files, "players/1.html"));
    EXPECT_TRUE(ann.contains("<svg class=\"chart\""));
    EXPECT_TRUE(ann.contains("00:03:100")) << ann.left(3000).toStdString();  // stage 1's best of three games
    EXPECT_TRUE(ann.contains("rank 2 of all time"));
}

TEST(SiteRankings, OnlyTheTopHundredAndEveryTextEscaped)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1765800000, QTimeZone::utc());
    std::vector<TLeagueGame> games;
    for (int i = 0; i < 150; ++i)
        games.push_back(game(i + 1, QStringLiteral("p%1").arg(i), 1000 + i, now.toSecsSinceEpoch() - 3600));
    games.push_back(game(500, Hostile + "%1 & 'x'", 5000, now.toSecsSinceEpoch()));
    TLeagueMail refused;
    refused.Reason = QStringLiteral("not a score mail");
    refused.From = QStringLiteral("\"<b>Eve</b>\" <eve@example.org>");
    refused.Subject = QStringLiteral("<img src=x onerror=alert(2)>");
    refused.FirstLine = Hostile;
    refused.File = QStringLiteral("new/1.a");
    refused.MessageId = QStringLiteral("<x@y>");
    TLeagueMail unverified = refused;
    unverified.Outcome = TOutcome::Unverified;
    unverified.FirstLine = QStringLiteral("86503 by : <i>old</i>");
    const auto files = BuildSite(games, {refused, unverified}, now, TSiteOptions{.ShowUnverified = true});
    const QString index = QString::fromUtf8(SiteFileBytes(files, "index.html"));
    EXPECT_EQ(nicknamesIn(index, "all-time").size(), 100);
    EXPECT_EQ(nicknamesIn(index, "all-time").first(), "&lt;script&gt;alert(1)&lt;/script&gt;%1 &amp; &#39;x&#39;");
    EXPECT_EQ(nicknamesIn(index, "this-week").size(), 20);
    EXPECT_TRUE(index.contains("86503 by : &lt;i&gt;old&lt;/i&gt;"));
    for (const TSiteFile &file : files) {
        const QString text = QString::fromUtf8(file.Bytes);
        // No sender, subject or mail file of a refused or unverified mail on the public site.
        for (const char *personal : {"eve@example.org", "Eve", "onerror", "new/1.a", "not a score mail"})
            EXPECT_FALSE(text.contains(QLatin1String(personal))) << file.Name.toStdString() << " holds " << personal;
        if (!file.Name.endsWith(".html"))
            continue;  // league.json is data, its strings as they are
        for (const char *raw : {"<script", "<img", "<b>", "<i>"})
            EXPECT_FALSE(text.contains(QLatin1String(raw))) << file.Name.toStdString() << " holds " << raw;
    }
    EXPECT_TRUE(SiteFileBytes(files, "refused.html").isNull());
    EXPECT_EQ(QJsonDocument::fromJson(SiteFileBytes(files, "league.json"))["top"][0]["nickname"].toString(), Hostile + "%1 & 'x'");

    // Unverified lines are the maker's choice: off unless asked for.
    const QString plainIndex = QString::fromUtf8(SiteFileBytes(BuildSite(games, {refused, unverified}, now), "index.html"));
    EXPECT_FALSE(plainIndex.contains("86503")) << "an unchecked score line is on the index by default";
    EXPECT_FALSE(plainIndex.contains("id=\"unverified\""));
}

// Every count in words agrees with its number: "1 player", "2 players", "1 level".
struct CountCase {
    const char *Name;
    std::vector<TLeagueGame> Games;
    const char *Index;   // the index's summary
    const char *Player;  // player 1's summary, from its "<strong>" total on
};

class SiteCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(SiteCounts, WordsAgreeWithTheirNumbers)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1765800000, QTimeZone::utc());
    const auto files = BuildSite(GetParam().Games, {}, now);
    const QString index = QString::fromUtf8(SiteFileBytes(files, "index.html"));
    EXPECT_TRUE(index.contains(QLatin1String(GetParam().Index))) << index.toStdString();
    if (*GetParam().Player) {
        const QString player = QString::fromUtf8(SiteFileBytes(files, "players/1.html"));
        EXPECT_TRUE(player.contains(QLatin1String(GetParam().Player))) << player.toStdString();
    }
}

TLeagueGame withLevels(TLeagueGame g, int levels)
{
    g.Levels = levels;
    return g;
}

const qint64 CountNow = 1765800000 - 3600;
INSTANTIATE_TEST_SUITE_P(
    Table, SiteCounts,
    ::testing::Values(CountCase{"Empty", {}, "<strong>0</strong> players, <strong>0</strong> verified games.", ""},
                      CountCase{"OneOfEach", {game(1, "ann", 500, CountNow)}, "<strong>1</strong> player, <strong>1</strong> verified game.",
                                "1 level), rank 1 of all time. 1 verified game."},
                      CountCase{"OnePlayerTwoGames",
                                {game(1, "ann", 500, CountNow), withLevels(game(1, "ann", 900, CountNow - 60), 2)},
                                "<strong>1</strong> player, <strong>2</strong> verified games.",
                                "2 levels), rank 1 of all time. 2 verified games."},
                      CountCase{"TwoPlayersTwoGames", {game(1, "ann", 500, CountNow), game(2, "bob", 400, CountNow)},
                                "<strong>2</strong> players, <strong>2</strong> verified games.", "1 verified game."}),
    [](const auto &info) { return std::string(info.param.Name); });

class SiteFolder : public ::testing::Test {
protected:
    std::vector<TSiteFile> site(const QByteArray &mark)
    {
        return {{"index.html", mark}, {"players/1.html", "p"}, {SiteMark, "m"}};
    }
    TempDir dir;
};

TEST_F(SiteFolder, ReplacedWholeAndNeverSomeoneElses)
{
    const QString out = dir.Path() + "site";
    ASSERT_TRUE(WriteSite(site("first"), out).Ok());
    EXPECT_EQ(dir.Read("site/index.html"), "first");
    EXPECT_EQ(QFileInfo(out).permissions() & QFile::ReadOther, QFile::ReadOther);  // the web server reads it
    dir.Write("site/stale.html", "from an older run");
    ASSERT_TRUE(WriteSite(site("second"), out).Ok());
    EXPECT_EQ(dir.Read("site/index.html"), "second");
    EXPECT_FALSE(dir.Exists("site/stale.html"));
    // Only the site is left beside it: nothing is made beside OUTDIR.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"site"}));
    // Inside, the new site alone: a folder's old pages and an interrupted run's work folder go.
    QDir().mkpath(out + "/" + SiteMark + ".new-Ab12Cd/players");
    ASSERT_TRUE(WriteSite({{"index.html", "third"}, {"players/2.html", "q"}, {SiteMark, "m"}}, out).Ok());
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({SiteMark, "index.html", "players"}));
    EXPECT_EQ(QDir(out + "/players").entryList(QDir::Files), QStringList({"2.html"}));
    EXPECT_EQ(dir.Read("site/index.html"), "third");

    QDir().mkpath(dir.Path() + "mine");
    dir.Write("mine/notes.txt", "the maker's own");
    const TFileResult refused = WriteSite(site("third"), dir.Path() + "mine");
    EXPECT_FALSE(refused.Ok());
    EXPECT_TRUE(refused.Message().contains("did not publish")) << refused.Message().toStdString();
    EXPECT_EQ(dir.Read("mine/notes.txt"), "the maker's own");

    dir.Write("file", "x");
    EXPECT_FALSE(WriteSite(site("fourth"), dir.Path() + "file").Ok());
    EXPECT_FALSE(WriteSite(site("fifth"), dir.Path() + "no/such/folder").Ok());
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"file", "mine", "site"}));
}

// The README's cron line as the maker's own user runs it: the web server's folder (/var/www) is
// not the user's to write, the site's folder in it is. As root, the line runs as nobody.
TEST(CronRecipe, PublishesIntoAFolderWhoseParentIsNotWritable)
{
    TempDir dir;
    const QString base = dir.Path();
    const bool root = ::geteuid() == 0;
    for (const char *sub : {"home/Maildir/new", "home/Maildir/cur", "home/Maildir/tmp", "www/league"})
        ASSERT_TRUE(QDir().mkpath(base + QLatin1String(sub)));
    dir.Write("home/Maildir/new/1765790000.M1P1.test", TextOnlyScoreMail(86503, "annp", "<1@example.org>"));
    dir.Write("home/Maildir/new/1765790001.M2P1.test", "Subject: hello\n\nnot a score\n");
    ASSERT_TRUE(QFile::copy(LeagueProgram::Path(), base + "tazmo-league"));
    const QFileDevice::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QFile::setPermissions(base, open);
    QFile::setPermissions(base + "tazmo-league", open);
    if (root) {
        ASSERT_EQ(QProcess::execute("chown", {"-R", "65534:65534", base + "home", base + "www/league"}), 0);
    }
    QFile::setPermissions(base + "www", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::ExeOther);

    QStringList command{"sh", "-c", "cd \"$1/home\" && \"$1/tazmo-league\" ingest Maildir && \"$1/tazmo-league\" publish \"$1/www/league\""
                                    " && \"$1/tazmo-league\" publish \"$1/www/league\"",
                        "sh", base.chopped(1)};
    if (root)
        command = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"} + command;
    QProcess cron;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("TAZMO_LEAGUE_DATABASE");
    env.insert("HOME", base + "home");
    cron.setProcessEnvironment(env);
    cron.start(command.takeFirst(), command);
    ASSERT_TRUE(cron.waitForFinished(120000));
    EXPECT_EQ(cron.exitCode(), 0) << cron.readAllStandardError().toStdString();
    // Nothing could be made beside the site, and the site is whole; published twice, it swapped in place.
    EXPECT_EQ(QDir(base + "www").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"league"}));
    EXPECT_EQ(QDir(base + "www/league").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({SiteMark, "games", "index.html", "league.json", "standings.json", "style.css"}));
    EXPECT_TRUE(QFileInfo::exists(base + "home/league.sqlite"));
    // The check bites: the web server's folder really is closed to the user.
    QProcess probe;
    QStringList touch{"touch", base + "www/probe"};
    if (root)
        touch = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"} + touch;
    probe.start(touch.takeFirst(), touch);
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_NE(probe.exitCode(), 0);
}

// A small league made through the real program: mails in, ingest, publish.
class PublishedLeague : public LeagueFixture {
protected:
    void SetUp() override
    {
        LeagueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QStringList nicknames{"annp", "bob", Hostile, "dora"};
        for (int p = 0; p < nicknames.size(); ++p) {
            const TGameKey key = Key(QString::number(p));
            for (int g = 0; g < 3; ++g) {
                TGamePlan plan;
                plan.Nickname = nicknames[p];
                plan.Seed = quint32(p * 10 + g + 1);
                plan.Random = uint32_t(p * 977 + g * 31);
                plan.ReactionMs = 420 + 80 * p;  // slower players score lower
                plan.Finished = QDateTime::currentDateTimeUtc().addDays(-g).toOffsetFromUtc(3600);
                const TGameReport report = PlayedGame(plan, key);
                reports.insert(report.Game.toString(QUuid::WithoutBraces), report);
                totals[nicknames[p]] = std::max(totals.value(nicknames[p], INT32_MIN), report.Played.Total);
                Deliver(SignedScoreMail(report, key));
            }
        }
        Deliver(TextOnlyScoreMail(86503, QStringLiteral("old<b>timer</b>"), MailText::NewMessageId()));
        Deliver("Subject: hello\n\nnot a score\n");
        ASSERT_NO_FATAL_FAILURE(LeagueProgram::IngestAndPublish(db->Url(), dir.Path(), 12));
    }

    QStringList expectedOrder() const
    {
        QStringList names = totals.keys();
        std::sort(names.begin(), names.end(), [&](const QString &a, const QString &b) { return totals[a] > totals[b]; });
        return names;
    }

    QMap<QString, int32_t> totals;  // each player's best
    QMap<QString, TGameReport> reports;  // by game UUID
};

TEST_P(PublishedLeague, RankingJsonAndRefusals)
{
    const QJsonObject json = QJsonDocument::fromJson(dir.Read("site/league.json")).object();
    EXPECT_EQ(json["players"].toInt(), 4);
    EXPECT_EQ(json["games"].toInt(), 12);
    QStringList order;
    for (const auto &entry : json["top"].toArray()) {
        order += entry.toObject()["nickname"].toString();
        EXPECT_EQ(entry.toObject()["total"].toInt(), totals[order.last()]);
    }
    EXPECT_EQ(order, expectedOrder());
    EXPECT_EQ(QDir(dir.Path() + "site/players").entryList(QDir::Files).size(), 4);

    // The public site names no sender and shows no unchecked line; the maker's report has them.
    QDirIterator it(dir.Path() + "site", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList published;
    while (it.hasNext()) {
        const QString path = it.next();
        published += path.mid(dir.Path().size() + 5);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        for (const char *personal : {"ann@example.org", "Ann Player", "old<b>timer", "old&lt;b&gt;timer", "not a score mail", "Maildir"})
            EXPECT_FALSE(bytes.contains(personal)) << path.toStdString() << " holds " << personal;
    }
    EXPECT_FALSE(published.contains("refused.html")) << published.join(' ').toStdString();
    const TLeagueRun report = LeagueProgram::Run({"--database", db->Url(), "report"});
    ASSERT_EQ(report.Exit, 0) << report.Err.toStdString();
    EXPECT_TRUE(report.Out.contains(QRegularExpression("UTC  refused: not a score mail\n    from: \n    subject: hello\n"
                                                       "    first line: not a score\n    mail file: new/1765790013\\.M1P1\\.test\n")))
        << report.Out.toStdString();
    EXPECT_TRUE(report.Out.contains("UTC  unverified\n    from: Ann Player <ann@example.org>\n")) << report.Out.toStdString();
    EXPECT_TRUE(report.Out.contains("first line: 86503 by : old<b>timer</b>\n")) << report.Out.toStdString();
    EXPECT_TRUE(report.Out.endsWith("\n1 refused, 1 unverified\n")) << report.Out.toStdString();

    // The maker who wants them shows the unchecked lines, escaped.
    const TLeagueRun shown = LeagueProgram::Run({"--database", db->Url(), "publish", dir.Path() + "site"},
                                                {"TAZMO_LEAGUE_SHOW_UNVERIFIED=1"});
    ASSERT_EQ(shown.Exit, 0) << shown.Err.toStdString();
    EXPECT_TRUE(dir.Read("site/index.html").contains("86503 by : old&lt;b&gt;timer&lt;/b&gt;"));
    ASSERT_EQ(LeagueProgram::Run({"--database", db->Url(), "publish", dir.Path() + "site"}).Exit, 0);
    EXPECT_FALSE(dir.Read("site/index.html").contains("timer"));
    ASSERT_EQ(LeagueProgram::Run({"--database", db->Url(), "--show-unverified", "publish", dir.Path() + "site"}).Exit, 0);
    EXPECT_TRUE(dir.Read("site/index.html").contains("86503 by : old&lt;b&gt;timer&lt;/b&gt;"));
    EXPECT_EQ(LeagueProgram::Run({"--database", db->Url(), "publish", dir.Path() + "site"}, {"TAZMO_LEAGUE_SHOW_UNVERIFIED=maybe"}).Exit, 2);

    // A page per counted game, its one script allowed by its hash, every text from a mail escaped.
    const QStringList pages = QDir(dir.Path() + "site/game").entryList(QDir::Files);
    EXPECT_EQ(pages.size(), 12);
    for (const QString &name : pages) {
        const QString html = QString::fromUtf8(dir.Read("site/game/" + name));
        EXPECT_TRUE(reports.contains(name.chopped(5))) << name.toStdString();
        EXPECT_EQ(html.count("<script"), 2) << name.toStdString();  // the click data and the replay
        EXPECT_FALSE(html.contains(Hostile)) << name.toStdString();
        EXPECT_TRUE(html.contains("script-src 'sha256-")) << name.toStdString();
        EXPECT_TRUE(html.contains("<table id=\"stages\">") && html.contains("<table id=\"figures\">"));
        // The whole game's motor figures against their human limits, each within.
        for (const char *figure : {"Effective throughput (", "Spread of the hits", "Spread of the returns", "at most 12 bit/s"})
            EXPECT_TRUE(html.contains(figure)) << name.toStdString() << " lacks " << figure;
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, PublishedLeague, ::testing::Values(TKind::Sqlite, TKind::Postgresql),
                         [](const auto &info) { return std::string(info.param == TKind::Sqlite ? "SQLite" : "PostgreSQL"); });

// Debian's chromium, headless, as a phone-sized window; skipped (failed under CI) without it.
class Chromium {
public:
    explicit Chromium(bool &missing)
    {
        program = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        missing = program.isEmpty();
    }
    static constexpr const char *Missing = "chromium is not installed (Debian package chromium)";

    // The page's DOM after it loaded (and its scripts ran), in a window of width x height, the
    // address ending in "#fragment" when one is given.
    QString Dom(const QString &file, int width = 1280, int height = 900, const QStringList &more = {},
                const QString &fragment = {})
    {
        QUrl url = QUrl::fromLocalFile(file);
        if (!fragment.isEmpty())
            url.setFragment(fragment);
        QTemporaryDir profile;
        QProcess browser;
        browser.start(program, QStringList{"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                                "--disable-component-update", "--disable-sync", "--no-first-run", "--hide-scrollbars",
                                QStringLiteral("--window-size=%1,%2").arg(width).arg(height),
                                "--user-data-dir=" + profile.path(), "--dump-dom"}
                          + more + QStringList{url.toString()});
        if (!browser.waitForFinished(120000)) {
            browser.kill();
            browser.waitForFinished();
            ADD_FAILURE() << "chromium did not finish";
            return {};
        }
        EXPECT_EQ(browser.exitCode(), 0) << browser.readAllStandardError().toStdString();
        return QString::fromUtf8(browser.readAllStandardOutput());
    }

private:
    QString program;
};

#define NEED_CHROMIUM(chromium)                                                                                        \
    bool missing_ = false;                                                                                             \
    Chromium chromium(missing_);                                                                                       \
    if (missing_) {                                                                                                    \
        if (TTestDatabase::ServerRequired())                                                                           \
            FAIL() << Chromium::Missing;                                                                               \
        GTEST_SKIP() << Chromium::Missing;                                                                             \
    }

class RenderedLeague : public PublishedLeague {};

// The page as a browser builds it: the ranking in order, the hostile nickname as plain text.
TEST_P(RenderedLeague, ChromiumShowsTheRankingAndTheHostileNicknameAsText)
{
    NEED_CHROMIUM(chromium);
    const QString dom = chromium.Dom(dir.Path() + "site/index.html");

    QStringList shown;
    for (const QString &name : nicknamesIn(dom, "all-time"))
        shown += QString(name).replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    EXPECT_EQ(shown, expectedOrder());
    // The nickname is a text node, and the page has no script element at all.
    EXPECT_TRUE(dom.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_FALSE(dom.contains("<script", Qt::CaseInsensitive));
    EXPECT_TRUE(dom.contains("<strong>4</strong> players, <strong>12</strong> verified games"));
}

// Every page of a league with the widest texts it can hold fits a phone's 390 px: a copy of
// each page, with a check added, tells what the browser laid out beyond the screen's edges
// (a table scrolled inside its box counts as beyond).
TEST(PhoneSizedSite, EveryPageFitsThreeHundredNinetyPixels)
{
    NEED_CHROMIUM(chromium);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 t = now.toSecsSinceEpoch();
    std::vector<TLeagueGame> games = {game(1, QString(256, u'W'), -123456, t - 7200), game(2, "ann", 999999, t - 3600),
                                      game(3, QStringLiteral("Wolfgang Amadeus Mozart-Salzburg"), 86503, t - 60)};
    TLeagueGame twoLevels = game(2, "ann", 123456, t - 30);
    twoLevels.Levels = 2;
    for (int i = 12; i < 24; ++i)
        twoLevels.Times[size_t(i)] = 61000 + i;
    games.push_back(twoLevels);
    TLeagueMail unverified;
    unverified.Outcome = TOutcome::Unverified;
    unverified.FirstLine = QStringLiteral("-999999 by : ") + QString(256, u'M');
    unverified.Received = t;
    TempDir site;
    const TFileResult written = WriteSite(BuildSite(games, {unverified}, now, TSiteOptions{.ShowUnverified = true}), site.Path() + "site");
    ASSERT_TRUE(written.Ok()) << written.Message().toStdString();

    // Headless chromium's window is at least 500 px wide: each page goes into a frame of 390 x
    // 844, which is its viewport (media queries included), and the probe looks inside them all.
    QStringList pages, frames, expected;
    QDirIterator it(site.Path() + "site", {"*.html"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        pages += it.next().mid(site.Path().size() + 5);
    pages.sort();
    for (const QString &page : pages) {
        frames += QStringLiteral("<iframe src=\"%1\" style=\"width:390px;height:844px;border:0\"></iframe>").arg(page);
        expected += page + QStringLiteral(": width 390 scroll 390 beyond []");
    }
    const QString probe = QStringLiteral(
        "<!DOCTYPE html><html><body style=\"margin:0\">%1<script>addEventListener('load', () => {"
        " const found = [];"
        " for (const frame of document.querySelectorAll('iframe')) {"
        "  const view = frame.contentWindow, w = view.innerWidth, beyond = [];"
        "  for (const e of view.document.querySelectorAll('body *')) {"
        "   const r = e.getBoundingClientRect();"
        "   if (r.width > 0 && (r.right > w + 0.5 || r.left < -0.5))"
        "    beyond.push(e.tagName + (e.id ? '#' + e.id : '') + (e.getAttribute('class') ? '.' + e.getAttribute('class') : '')"
        "     + ' ' + Math.round(r.left) + '..' + Math.round(r.right));"
        "  }"
        "  found.push(frame.getAttribute('src') + ': width ' + w + ' scroll ' + view.document.documentElement.scrollWidth"
        "   + ' beyond [' + beyond.slice(0, 8).join(', ') + ']');"
        " }"
        " document.body.setAttribute('data-fit', found.join('|'));"
        "});</script></body></html>");
    site.Write("site/probe.html", probe.arg(frames.join(QString())).toUtf8());
    const QString dom = chromium.Dom(site.Path() + "site/probe.html", 600, 900, {"--allow-file-access-from-files"});
    static const QRegularExpression fit(QStringLiteral("data-fit=\"([^\"]*)\""));
    EXPECT_EQ(fit.match(dom).captured(1).split(u'|'), expected);
    const int checked = int(pages.size());
    EXPECT_GE(checked, 4);  // the index and three players' pages at least: every page of the site
}

QString unescaped(QString text)
{
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
}

// The top game's page, reached by its link in the all-time list, stepped through in Chromium
// click by click: each click where the record puts it on the playfield, on the square the
// game's generator armed; played at real speed (Chromium's virtual time), it is at the click
// the record's times say; and the page fits a 390 px wide phone.
TEST_P(RenderedLeague, ReplayShowsEveryClickWhereTheRecordPutsIt)
{
    NEED_CHROMIUM(chromium);
    const QString index = QString::fromUtf8(dir.Read("site/index.html"));
    static const QRegularExpression link(QStringLiteral("<table id=\"all-time\">.*?<td class=\"date\"><a href=\"(game/([0-9a-f-]+)\\.html)\">"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const auto found = link.match(index);
    ASSERT_TRUE(found.hasMatch()) << index.toStdString();
    ASSERT_TRUE(reports.contains(found.captured(2)));
    const TGameReport &report = reports[found.captured(2)];
    EXPECT_EQ(report.Played.Total, totals[expectedOrder().first()]);
    const QString page = dir.Path() + "site/" + found.captured(1);

    const QString dom = chromium.Dom(page, 390, 844, {}, "trace");
    static const QRegularExpression pre(QStringLiteral("<pre id=\"trace\">(.*?)</pre>"), QRegularExpression::DotMatchesEverythingOption);
    const auto trace = pre.match(dom);
    ASSERT_TRUE(trace.hasMatch()) << "the replay did not run (a script the page's policy refused?)";
    const QJsonObject traced = QJsonDocument::fromJson(unescaped(trace.captured(1)).toUtf8()).object();
    const QJsonArray steps = traced["steps"].toArray();
    ASSERT_EQ(steps.size(), qsizetype(report.Clicks.size()));

    // The game's own placing: squares 1 to 5 from where each level puts them, 2 px further
    // right and down a stage as they shrink; an offset counts from the square's centre pixel.
    const int placing[2][5][2] = {{{128, 16}, {16, 128}, {128, 240}, {240, 128}, {128, 128}},
                                  {{240, 16}, {16, 240}, {144, 240}, {240, 144}, {16, 16}}};
    uint32_t random = report.Random;
    int armed = 5;
    for (size_t i = 0; i < report.Clicks.size(); ++i) {
        const TClick &c = report.Clicks[i];
        const QJsonArray step = steps[qsizetype(i)].toArray();
        SCOPED_TRACE("click " + std::to_string(i + 1));
        if (c.Square == 0) {
            EXPECT_TRUE(step[0].isNull());
        } else {
            const int size = 60 - 4 * (c.Stage - 1);
            const int *at = placing[c.Level - 1][c.Square - 1];
            EXPECT_EQ(step[0].toInt(), at[0] + 2 * c.Stage + (size - 1) / 2 + *c.Dx);
            EXPECT_EQ(step[1].toInt(), at[1] + 2 * c.Stage + (size - 1) / 2 + *c.Dy);
        }
        EXPECT_EQ(step[2].toInt(), armed);  // the black square
        EXPECT_TRUE(step[3].toString().startsWith(QStringLiteral("Click %1 of %2 \u00b7 level %3, stage %4 \u00b7 ")
                                                      .arg(i + 1).arg(report.Clicks.size()).arg(c.Level).arg(c.Stage)))
            << step[3].toString().toStdString();
        if (c.Hit)
            armed = armed == 5 ? int(((uint64_t(4) * (random = random * 134775813u + 1u)) >> 32) + 1) : 5;
    }
    const QJsonArray width = traced["width"].toArray();
    EXPECT_LE(width[0].toInt(), width[1].toInt()) << "the page is wider than a 390 px screen";

    // Played at real speed (in Chromium's virtual time) up to 4 s into the game: at the last click
    // before then, after as long as the record's times say.
    const QString played = chromium.Dom(page, 1280, 900, {"--virtual-time-budget=20000"}, "play=4000");
    static const QRegularExpression status(QStringLiteral("<p id=\"status\" class=\"status\" data-played=\"([0-9]+)\">Click ([0-9]+) of"));
    const auto at = status.match(played);
    ASSERT_TRUE(at.hasMatch()) << played.toStdString();
    const auto due = std::count_if(report.Clicks.begin(), report.Clicks.end(), [](const TClick &c) { return c.Ms <= 4000; });
    EXPECT_EQ(at.captured(2).toInt(), due);
    EXPECT_NEAR(at.captured(1).toInt(), 4000.0 - double(report.Clicks.front().Ms), 50.0);
}

INSTANTIATE_TEST_SUITE_P(Browser, RenderedLeague, ::testing::Values(TKind::Sqlite),
                         [](const auto &) { return std::string("SQLite"); });
}

namespace {
// A score mail sent over SMTP to the loopback server, which delivers it into a Maildir as
// Postfix does; then ingest and publish: the page shows the score. The sending client here is
// Python's smtplib, sending the mail as the game composes it.
TEST(DeliveredLeague, SmtpToMaildirToThePage)
{
    TempDir dir;
    QDir().mkpath(dir.Path() + "keys");
    const TGameKey key = MakeKey(dir.Path() + "keys", "ann");
    TGamePlan plan;
    plan.Nickname = QStringLiteral("ann\u00EB");
    const TGameReport report = PlayedGame(plan, key);
    TMailLayout mailLayout;
    mailLayout.LfOnly = false;  // as it goes over the wire
    dir.Write("mail.eml", SignedScoreMail(report, key, mailLayout));

    SmtpTestServer server;
    SmtpTestServer::Options options;
    options.Maildir = dir.Path() + "Maildir";
    server.Start(options);
    QProcess client;
    client.start("python3", {"-c",
                             "import smtplib, sys\n"
                             "with smtplib.SMTP('127.0.0.1', int(sys.argv[1])) as s:\n"
                             "    s.sendmail('ann@example.org', ['tazmo@zelvix.com'], open(sys.argv[2], 'rb').read())\n",
                             QString::number(server.Port()), dir.File("mail.eml")});
    ASSERT_TRUE(client.waitForFinished(60000));
    ASSERT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    ASSERT_EQ(QDir(dir.Path() + "Maildir/new").entryList(QDir::Files).size(), 1);

    ASSERT_NO_FATAL_FAILURE(LeagueProgram::IngestAndPublish("sqlite:" + dir.File("league.sqlite"), dir.Path(), 1));
    const QString index = QString::fromUtf8(dir.Read("site/index.html"));
    EXPECT_EQ(nicknamesIn(index, "all-time"), QStringList({QStringLiteral("ann\u00EB")}));
    EXPECT_TRUE(index.contains(QStringLiteral("<td class=\"num total\">%1</td>").arg(report.Played.Total)));
}
}
