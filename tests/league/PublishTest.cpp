// The published site: its rankings, league.json, the refusal list, escaping of every text from
// a mail, the folder replaced whole; and index.html as a real browser (Debian's chromium,
// headless) renders it.
#include "LeagueDb.h"
#include "LeagueMails.h"
#include "LeagueProgram.h"
#include "Publish.h"
#include "QtPrinters.h"
#include "SmtpTestServer.h"
#include "TempDir.h"
#include "TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <climits>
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

QByteArray fileOf(const std::vector<TSiteFile> &files, const QString &name)
{
    for (const TSiteFile &f : files)
        if (f.Name == name)
            return f.Bytes;
    return {};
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
    const QString index = QString::fromUtf8(fileOf(files, "index.html"));
    EXPECT_EQ(nicknamesIn(index, "all-time"), QStringList({"dan", "bob", "ann", "cid"}));
    EXPECT_EQ(nicknamesIn(index, "this-week"), QStringList({"ann", "cid"}));
    const QJsonObject json = QJsonDocument::fromJson(fileOf(files, "league.json")).object();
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
    const QString ann = QString::fromUtf8(fileOf(files, "players/1.html"));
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
    const auto files = BuildSite(games, {refused, unverified}, now);
    const QString index = QString::fromUtf8(fileOf(files, "index.html"));
    EXPECT_EQ(nicknamesIn(index, "all-time").size(), 100);
    EXPECT_EQ(nicknamesIn(index, "all-time").first(), "&lt;script&gt;alert(1)&lt;/script&gt;%1 &amp; &#39;x&#39;");
    EXPECT_EQ(nicknamesIn(index, "this-week").size(), 20);
    EXPECT_TRUE(index.contains("86503 by : &lt;i&gt;old&lt;/i&gt;"));
    for (const TSiteFile &file : files) {
        if (!file.Name.endsWith(".html"))
            continue;  // league.json is data, its strings as they are
        const QString text = QString::fromUtf8(file.Bytes);
        for (const char *raw : {"<script", "<img", "<b>", "<i>"})
            EXPECT_FALSE(text.contains(QLatin1String(raw))) << file.Name.toStdString() << " holds " << raw;
    }
    const QString refusedPage = QString::fromUtf8(fileOf(files, "refused.html"));
    EXPECT_TRUE(refusedPage.contains("<td class=\"reason\">not a score mail</td>"));
    EXPECT_TRUE(refusedPage.contains("&lt;img src=x onerror=alert(2)&gt;"));
    EXPECT_EQ(QJsonDocument::fromJson(fileOf(files, "league.json"))["top"][0]["nickname"].toString(), Hostile + "%1 & 'x'");
}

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
    QString error;
    const QString out = dir.Path() + "site";
    ASSERT_TRUE(WriteSite(site("first"), out, error)) << error.toStdString();
    EXPECT_EQ(dir.Read("site/index.html"), "first");
    EXPECT_EQ(QFileInfo(out).permissions() & QFile::ReadOther, QFile::ReadOther);  // the web server reads it
    dir.Write("site/stale.html", "from an older run");
    ASSERT_TRUE(WriteSite(site("second"), out, error)) << error.toStdString();
    EXPECT_EQ(dir.Read("site/index.html"), "second");
    EXPECT_FALSE(dir.Exists("site/stale.html"));
    // Only the site is left beside it: no half-written or old folder.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"site"}));

    QDir().mkpath(dir.Path() + "mine");
    dir.Write("mine/notes.txt", "the maker's own");
    EXPECT_FALSE(WriteSite(site("third"), dir.Path() + "mine", error));
    EXPECT_TRUE(error.contains("did not publish")) << error.toStdString();
    EXPECT_EQ(dir.Read("mine/notes.txt"), "the maker's own");

    dir.Write("file", "x");
    EXPECT_FALSE(WriteSite(site("fourth"), dir.Path() + "file", error));
    EXPECT_FALSE(WriteSite(site("fifth"), dir.Path() + "no/such/folder", error));
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"file", "mine", "site"}));
}

// A small league made through the real program: mails in, ingest, publish.
class PublishedLeague : public ::testing::TestWithParam<TKind> {
protected:
    void SetUp() override
    {
        QString why;
        db = TTestDatabase::Make(GetParam(), dir.Path().chopped(1), why);
        if (!db) {
            if (TTestDatabase::ServerRequired())
                FAIL() << why.toStdString();
            GTEST_SKIP() << why.toStdString();
        }
        for (const char *sub : {"Maildir/new", "Maildir/cur", "Maildir/tmp", "keys"})
            QDir().mkpath(dir.Path() + QLatin1String(sub));
        int n = 0;
        auto deliver = [&](const QByteArray &mail) { dir.Write(QStringLiteral("Maildir/new/%1.M1P1.test").arg(1765790000 + n++), mail); };
        const QStringList nicknames{"annp", "bob", Hostile, "dora"};
        for (int p = 0; p < nicknames.size(); ++p) {
            const TGameKey key = MakeKey(dir.Path() + "keys", QString::number(p));
            for (int g = 0; g < 3; ++g) {
                TGamePlan plan;
                plan.Nickname = nicknames[p];
                plan.Seed = quint32(p * 10 + g + 1);
                plan.Random = uint32_t(p * 977 + g * 31);
                plan.ReactionMs = 420 + 80 * p;  // slower players score lower
                plan.Finished = QDateTime::currentDateTimeUtc().addDays(-g).toOffsetFromUtc(3600);
                const TGameReport report = PlayedGame(plan, key);
                totals[nicknames[p]] = std::max(totals.value(nicknames[p], INT32_MIN), report.Played.Total);
                deliver(SignedScoreMail(report, key));
            }
        }
        deliver(TextOnlyScoreMail(86503, QStringLiteral("old<b>timer</b>"), MailText::NewMessageId()));
        deliver("Subject: hello\n\nnot a score\n");
        ASSERT_NO_FATAL_FAILURE(LeagueProgram::IngestAndPublish(db->Url(), dir.Path(), 12));
    }

    QStringList expectedOrder() const
    {
        QStringList names = totals.keys();
        std::sort(names.begin(), names.end(), [&](const QString &a, const QString &b) { return totals[a] > totals[b]; });
        return names;
    }

    TempDir dir;
    std::unique_ptr<TTestDatabase> db;
    QMap<QString, int32_t> totals;  // each player's best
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
    const QString refused = QString::fromUtf8(dir.Read("site/refused.html"));
    EXPECT_TRUE(refused.contains("<td class=\"reason\">not a score mail</td>"));
    EXPECT_TRUE(refused.contains("old&lt;b&gt;timer&lt;/b&gt;"));
    EXPECT_EQ(QDir(dir.Path() + "site/players").entryList(QDir::Files).size(), 4);
}

INSTANTIATE_TEST_SUITE_P(Databases, PublishedLeague, ::testing::Values(TKind::Sqlite, TKind::Postgresql),
                         [](const auto &info) { return std::string(info.param == TKind::Sqlite ? "SQLite" : "PostgreSQL"); });

class RenderedLeague : public PublishedLeague {};

// The page as a browser builds it: the ranking in order, the hostile nickname as plain text.
TEST_P(RenderedLeague, ChromiumShowsTheRankingAndTheHostileNicknameAsText)
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        if (TTestDatabase::ServerRequired())
            FAIL() << "chromium is not installed (Debian package chromium)";
        GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
    }
    QTemporaryDir profile;
    QProcess browser;
    browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                             "--disable-component-update", "--disable-sync", "--no-first-run",
                             "--user-data-dir=" + profile.path(), "--dump-dom",
                             QUrl::fromLocalFile(dir.Path() + "site/index.html").toString()});
    ASSERT_TRUE(browser.waitForFinished(120000)) << "chromium did not finish";
    const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
    ASSERT_EQ(browser.exitCode(), 0) << browser.readAllStandardError().toStdString();

    QStringList shown;
    for (const QString &name : nicknamesIn(dom, "all-time"))
        shown += QString(name).replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    EXPECT_EQ(shown, expectedOrder());
    // The nickname is a text node, and the page has no script element at all.
    EXPECT_TRUE(dom.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_FALSE(dom.contains("<script", Qt::CaseInsensitive));
    EXPECT_TRUE(dom.contains("<strong>4</strong> players, <strong>12</strong> verified games"));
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
