// Ingest through the real program on Maildirs of score mails made with the game's record code:
// each kind of mail with its outcome, nothing lost, the same table against SQLite and against a
// real PostgreSQL server.
#include "Forgeries.h"
#include "GameCheck.h"
#include "Maildir.h"
#include "LeagueDb.h"
#include "LeagueMails.h"
#include "LeagueProgram.h"
#include "QtPrinters.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "TestNames.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <functional>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <utime.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {
using TKind = TTestDatabase::TKind;

// Opens the league at `address`: done, or why not.
TFileResult openLeague(TLeagueDb &league, const QString &address)
{
    // Parse and Open share one result: when the address cannot be read, Parse leaves its reason in
    // problem and that is returned; otherwise the result of Open replaces it.
    TFileResult problem;
    const auto url = TDatabaseUrl::Parse(address, problem);
    return url ? league.Open(*url) : problem;
}

// The word becomes part of the parameterised test names, where googletest takes letters, digits
// and underscores, so a display name with a space or a dash would break registration.
std::string kindName(TKind kind)
{
    return kind == TKind::Sqlite ? "SQLite" : "PostgreSQL";
}

// A Maildir and a database, with two players' keys.
class LeagueFixture {
public:
    // Has to succeed before any other method is used: it makes the keys that Game() signs with and
    // the database that Ingest() and Games() address. On false, why holds the reason from
    // TTestDatabase::Make, and the fixtures' SetUp turns it into a skip or a failure.
    bool Prepare(TKind kind, QString &why)
    {
        // dir.Path() ends with a separator, so names are appended to it directly here, and
        // chopped(1) below takes the separator off where the bare folder is handed on.
        maildir = dir.Path() + QStringLiteral("Maildir");
        for (const char *sub : {"new", "cur", "tmp"})
            QDir().mkpath(maildir + u'/' + QLatin1String(sub));
        QDir().mkpath(dir.Path() + QStringLiteral("keys"));
        ann.emplace(MakeKey(dir.Path() + QStringLiteral("keys"), QStringLiteral("ann")));
        bob.emplace(MakeKey(dir.Path() + QStringLiteral("keys"), QStringLiteral("bob")));
        db = TTestDatabase::Make(kind, dir.Path().chopped(1), why);
        return db != nullptr;
    }

    // Delivers a mail as a delivery agent does (written into tmp/, then moved into new/).
    QString Deliver(const QByteArray &mail, const QString &maildirPath = {})
    {
        // The optional path serves the test with two Maildirs. The box actually used is remembered
        // with the mail, so the final check looks in the right one.
        const QString box = maildirPath.isEmpty() ? maildir : maildirPath;
        // The counter makes names unique within the fixture, across several Maildirs too: the
        // first mail is 1765790000.M0P100.league-test, the second 1765790001.M1P100.league-test.
        // It goes up with every delivery, so later mails also sort later by name.
        const QString name = QStringLiteral("%1.M%2P100.league-test").arg(1765790000 + delivered).arg(delivered);
        ++delivered;
        QFile file(box + QStringLiteral("/tmp/") + name);
        // A short write counts as a failed delivery. The exception leaves the test body and
        // googletest reports it as a failure, so no test goes on with a mail that was cut by
        // accident.
        if (!file.open(QIODevice::WriteOnly) || file.write(mail) != mail.size())
            throw std::runtime_error("cannot deliver a mail");
        file.close();
        // The rename makes the mail appear in new/ complete. An ingest running at the same moment
        // sees either no file or the whole one.
        QFile::rename(file.fileName(), box + QStringLiteral("/new/") + name);
        mails.emplace_back(box, name, mail);
        // The entry is relative to the Maildir, the form in which ingest names a mail in its
        // output, so the result can go straight into TLeagueRun::LineOf.
        return QStringLiteral("new/") + name;
    }

    TLeagueRun Ingest(const QStringList &options = {}, const QString &maildirPath = {})
    {
        // Program options go before the command word and its folder after it. A case can therefore
        // add settings such as --min-reaction-ms without knowing the rest of the command line.
        return LeagueProgram::Run(QStringList{QStringLiteral("--database"), db->Url()} + options
                                  + QStringList{QStringLiteral("ingest"), maildirPath.isEmpty() ? maildir : maildirPath});
    }

    int Games()
    {
        // Reads through a connection of its own rather than from the program's output, so a wrong
        // count cannot hide behind a correct message. A failed read is reported as a test failure
        // besides the number returned, so an expected count of 0 does not pass by accident.
        TLeagueDb league;
        std::vector<TLeagueGame> games;
        TFileResult read = openLeague(league, db->Url());
        if (read.Ok())
            read = league.Games(games);
        if (!read.Ok())
            ADD_FAILURE() << read.Message().toStdString();
        return int(games.size());
    }

    // Every mail delivered is in cur/, marked seen, byte for byte, and new/ is empty.
    void ExpectNothingLost()
    {
        // Walks the fixture's own list of deliveries, so files that a test puts into the Maildir
        // by other means are not covered.
        for (const auto &[box, name, bytes] : mails) {
            // Maildir appends the flags to the name after ":2,", and S stands for seen. The part
            // before it has to stay as delivered, or the mail is reported missing here.
            QFile seen(box + QStringLiteral("/cur/") + name + QStringLiteral(":2,S"));
            // ASSERT leaves this method at the first missing mail, but not the test that called
            // it. It compiles here because the method returns void.
            ASSERT_TRUE(seen.open(QIODevice::ReadOnly)) << name.toStdString() << " is not in cur/ marked seen";
            // Comparing inside EXPECT_TRUE keeps the contents out of the failure text; EXPECT_EQ
            // would print both operands, and one of the mails here is over 20 MB.
            EXPECT_TRUE(seen.readAll() == bytes) << name.toStdString() << " changed";
            EXPECT_FALSE(QFile::exists(box + QStringLiteral("/new/") + name));
        }
    }

    TGameReport Game(const QString &nickname = QStringLiteral("annp"), int levels = 1)
    {
        // The game depends on the number of mails delivered so far. With none delivered, Random is
        // 0x9E3779B9 and Seed is 1; after one delivery Random is 7919 more and Seed is 2. Two
        // calls with no delivery between them use the same inputs, so deliver the first mail
        // before asking for a different game. The product is unsigned and wraps without harm.
        TGamePlan plan;
        plan.Nickname = nickname;
        plan.Levels = levels;
        plan.Random = 0x9E3779B9u + uint32_t(delivered) * 7919u;
        plan.Seed = quint32(delivered + 1);
        return PlayedGame(plan, *ann);
    }

    // Declared first and so destroyed last: the database object, which was made with this folder's
    // path, goes before the folder object does.
    TempDir dir;
    QString maildir;
    std::unique_ptr<TTestDatabase> db;
    // Empty until Prepare has run, since making a key needs the keys folder. Dereferencing them
    // earlier is undefined behaviour.
    std::optional<TGameKey> ann, bob;
    // Feeds both the file names in Deliver and the variation of the games in Game, so resetting it
    // would repeat names as well as games.
    int delivered = 0;
    // Maildir folder, file name without new/ or flags, and the exact bytes: what ExpectNothingLost
    // needs to find a mail again after its move.
    std::vector<std::tuple<QString, QString, QByteArray>> mails;
};

// One row of the outcome table. Mail runs inside the test on a prepared fixture, so it may deliver
// other mails or even run ingest before it returns the one that is judged.
struct TCase {
    const char *Name;
    // Delivers what comes before and returns the mail under test.
    std::function<QByteArray(LeagueFixture &)> Mail;
    QString Outcome;  // the line ingest prints for the mail under test
    // Covers the whole database, including mails delivered beforehand. A refused mail can
    // therefore go with 1 here, as when an honest game was counted before it.
    int Games;        // counted games afterwards
    QStringList Options = {};
};

// The game's first outer hit moved to `ms` after the centre hit before it, within its stage:
// a move of 1.6 bits, whose floor is 100 ms of choice and 60 ms of movement.
TGameReport quickOuterHit(TGameReport game, int ms)
{
    // The report is taken by value, so the caller's game stays as it was. The second hit of the
    // whole game is the one moved: with the first hit at 5000 and ms at 120 it lands at 5120.
    // Times of later clicks are left alone.
    int hits = 0;
    for (size_t i = 0; i < game.Clicks.size(); ++i)
        if (game.Clicks[i].Hit && ++hits == 2) {
            // The condition tests j before lowering it, so the loop visits i - 1 down to 0 and
            // ends there, although size_t cannot go below zero.
            for (size_t j = i; j-- > 0;)
                if (game.Clicks[j].Hit) {
                    game.Clicks[i].Ms = game.Clicks[j].Ms + ms;
                    break;
                }
            // Misses between the two hits keep their order.
            for (size_t j = i; j-- > 0 && !game.Clicks[j].Hit;)
                game.Clicks[j].Ms = std::min(game.Clicks[j].Ms, game.Clicks[i].Ms);
            break;
        }
    return game;
}

// A record its own player changed and signed again with the same key: only the game checks
// can tell.
QByteArray resigned(LeagueFixture &f, TGameReport report)
{
    return SignedScoreMail(report, *f.ann);
}

// The game's mail with a Message-ID of the test's choosing.
QByteArray withId(LeagueFixture &f, const TGameReport &game, const QByteArray &id)
{
    // The other layout fields keep their defaults, so two mails made with the same id differ in
    // the game they carry and not in their form.
    TMailLayout plan;
    plan.MessageId = id;
    return SignedScoreMail(game, *f.ann, plan);
}

// The text and the record, without the signature.
QByteArray unsigned_(const TGameReport &game, const QByteArray &id)
{
    // The trailing underscore is needed because unsigned is a keyword. The first line and the
    // record agree on total and nickname, which leaves the absent signature as the one thing that
    // sets this copy apart from the signed mail with the same id.
    TMailWriter writer;
    writer.Header.MessageId = id;
    writer.Parts = {{"text/plain; charset=UTF-8", {}, TTransfer::SevenBit, QStringLiteral("%1 by : %2\r\n").arg(game.Played.Total).arg(game.Nickname).toUtf8()},
                    {"application/json", "tazmo-game.json", TTransfer::Base64, game.ToJson()}};
    return writer.Write();
}

const std::vector<TCase> &cases()
{
    // Built on the first call and kept until the program ends. The lambdas are stored here unrun;
    // no mail is made until a test calls one with its own fixture.
    static const std::vector<TCase> all = {
        {"counted", [](LeagueFixture &f) { return SignedScoreMail(f.Game(), *f.ann); }, "counted", 1},
        {"counted two levels, 8bit record, CR LF",
         [](LeagueFixture &f) {
             TMailLayout plan;
             plan.RecordTransfer = TTransfer::EightBit;
             plan.LfOnly = false;
             return SignedScoreMail(f.Game(QStringLiteral("annp"), 2), *f.ann, plan);
         },
         "counted", 1},
        {"duplicate by Message-ID",
         [](LeagueFixture &f) {
             // The same bytes are filed twice, so Message-ID and game UUID both match; the next
             // case separates the two.
             const QByteArray mail = SignedScoreMail(f.Game(), *f.ann);
             f.Deliver(mail);
             return mail;
         },
         "duplicate", 1},
        {"duplicate by game UUID with another Message-ID",
         [](LeagueFixture &f) {
             const TGameReport game = f.Game();
             f.Deliver(SignedScoreMail(game, *f.ann));
             return SignedScoreMail(game, *f.ann);  // a kept mail sent again gets a new Message-ID
         },
         "duplicate", 1},
        {"duplicate in a later run",
         [](LeagueFixture &f) {
             const QByteArray mail = SignedScoreMail(f.Game(), *f.ann);
             f.Deliver(mail);
             // The first run has finished before the second copy arrives, so the repeat has to be
             // recognised from the database and not from the batch in hand. EXPECT is used because
             // an ASSERT cannot return from a lambda that yields a value.
             const TLeagueRun first = f.Ingest();
             EXPECT_EQ(first.Exit, 0) << first.Err.toStdString();
             return mail;
         },
         "duplicate", 1},
        // The Message-ID rule: a mail shown makes its later copies duplicates, a refused one
        // claims nothing.
        {"a text-only mail delivered twice",
         [](LeagueFixture &f) {
             // The first copy is filed as unverified and still claims its Message-ID against
             // another text-only copy, though neither adds a game.
             const QByteArray mail = TextOnlyScoreMail(86503, QStringLiteral("annp"), MailText::NewMessageId());
             f.Deliver(mail);
             return mail;
         },
         "duplicate", 0},
        {"a second game reusing a Message-ID",
         [](LeagueFixture &f) {
             const QByteArray id = MailText::NewMessageId();
             // This delivery raises the counter, so the Game() call after it yields a different
             // game. The Message-ID alone then makes the second mail a duplicate, and its game is
             // not counted.
             f.Deliver(withId(f, f.Game(), id));
             return withId(f, f.Game(), id);
         },
         "duplicate", 1},
        {"a damaged first copy, then the whole copy",
         [](LeagueFixture &f) {
             const QByteArray mail = withId(f, f.Game(), MailText::NewMessageId());
             // Cutting at two thirds keeps the headers with the Message-ID but loses the closing
             // boundary. The refused copy must not reserve that id, or the whole mail after it
             // would be called a duplicate and the game lost.
             f.Deliver(mail.left(mail.size() * 2 / 3));
             return mail;
         },
         "counted", 1},
        {"a first copy without its signature, then the whole copy",
         [](LeagueFixture &f) {
             const QByteArray id = MailText::NewMessageId();
             const TGameReport game = f.Game();
             // The same game under the same id, first without a signature and then with one. The
             // first copy must claim neither the id nor the game.
             f.Deliver(unsigned_(game, id));
             return withId(f, game, id);
         },
         "counted", 1},
        {"a damaged copy filed in an earlier run, then the whole copy",
         [](LeagueFixture &f) {
             const QByteArray mail = withId(f, f.Game(), MailText::NewMessageId());
             f.Deliver(mail.left(mail.size() * 2 / 3));
             const TLeagueRun first = f.Ingest();
             // Makes sure the first copy really was filed as refused; otherwise the counted result
             // below would say nothing about ids left by an earlier run.
             EXPECT_EQ(first.Count(QStringLiteral("refused: damaged mail: a multipart that ends without its closing boundary")), 1)
                 << first.Out.toStdString();
             return mail;
         },
         "counted", 1},
        {"a text-only copy filed in an earlier run, then the signed copy",
         [](LeagueFixture &f) {
             const QByteArray id = MailText::NewMessageId();
             const TGameReport game = f.Game();
             // A text-only mail ends as unverified and does hold its id against a second text-only
             // copy, yet the signed copy must still get through. The two cases together pin down
             // that a signed game outranks an unverified claim on the same id.
             f.Deliver(TextOnlyScoreMail(game.Played.Total, game.Nickname, id));
             const TLeagueRun first = f.Ingest();
             EXPECT_EQ(first.Count(QStringLiteral("unverified")), 1) << first.Out.toStdString();
             return withId(f, game, id);
         },
         "counted", 1},
        {"the whole copy, then a damaged one",
         [](LeagueFixture &f) {
             const QByteArray mail = withId(f, f.Game(), MailText::NewMessageId());
             f.Deliver(mail);
             // The reverse order: damage is reported before the repeated id is considered, so the
             // outcome is a refusal and not a duplicate, and the game counted before stays.
             return mail.left(mail.size() * 2 / 3);
         },
         "refused: damaged mail: a multipart that ends without its closing boundary", 1},
        {"tampered total in the text",
         [](LeagueFixture &f) {
             const TGameReport game = f.Game();
             TMailLayout plan;
             // Record and signature stay untouched, so this case rests on comparing the text a
             // reader sees with the signed record.
             plan.FirstLine = QStringLiteral("%1 by : annp").arg(game.Played.Total + 50000);
             return SignedScoreMail(game, *f.ann, plan);
         },
         "refused: the first line shows another total than the record", 0},
        {"tampered total in text and record",
         [](LeagueFixture &f) {
             TGameReport game = f.Game();
             // Signing again afterwards keeps the signature valid, so the refusal has to come from
             // working out the total again.
             game.Played.Total += 50000;
             return resigned(f, game);
         },
         QStringLiteral("refused: ") + GameCheckReason::Total, 0},
        {"tampered stage time",
         [](LeagueFixture &f) {
             TGameReport game = f.Game();
             game.Played.Times[3] -= 400;  // a faster stage, the total made to match
             // Recomputed from the first twelve times, those of a one-level game, so the total
             // check passes. What remains wrong is that the stage time no longer agrees with the
             // clicks.
             game.Played.Total = TGameRules::Total(1, std::span<const int32_t>(game.Played.Times.data(), 12));
             return resigned(f, game);
         },
         QStringLiteral("refused: ") + GameCheckReason::StageTime, 0},
        {"tampered click",
         [](LeagueFixture &f) {
             TGameReport game = f.Game();
             for (TClick &click : game.Clicks)
                 if (click.Hit && click.Square != 5 && click.Stage == 6) {
                     // For squares 1 to 4 this gives the next one round: 1 becomes 2, 3 becomes 4,
                     // 4 becomes 1. The result differs from the old square every time and is never
                     // 5, which the condition leaves out.
                     click.Square = click.Square % 4 + 1;  // the hit moved to another outer square
                     break;
                 }
             return resigned(f, game);
         },
         QStringLiteral("refused: ") + GameCheckReason::WrongSquare, 0},
        {"bad signature",
         [](LeagueFixture &f) {
             const TGameReport game = f.Game();
             QByteArray json = game.ToJson();
             // Signed before the space is put in. The JSON still means the same, so the case shows
             // that the signature covers the exact bytes of the record and not its parsed values.
             const QByteArray signature = f.ann->Sign(json);
             json.replace("\"levels\":1", "\"levels\":1 ");  // one byte more, the same record
             return ScoreMail(game, json, signature);
         },
         QStringLiteral("refused: ") + GameCheckReason::BadSignature, 0},
        {"another key for a held nickname",
         [](LeagueFixture &f) {
             f.Deliver(SignedScoreMail(f.Game(), *f.ann));
             // The plan keeps its default nickname, which has to be the annp of the first mail for
             // this case to work. The other seed makes it a game of its own, so the conflict is
             // about the name and not about a copied game.
             TGamePlan plan;
             plan.Seed = 77;
             return SignedScoreMail(PlayedGame(plan, *f.bob), *f.bob);
         },
         "refused: nickname held by another player", 1},
        {"a held nickname goes before a wrong total",
         [](LeagueFixture &f) {
             f.Deliver(SignedScoreMail(f.Game(), *f.ann));
             TGameReport game = PlayedGame(TGamePlan{}, *f.bob);
             // The record now has two faults, a taken nickname and a wrong total. The expected
             // line fixes which is named: the nickname conflict, known from the database, comes
             // before the game check.
             game.Played.Total += 1;
             return SignedScoreMail(game, *f.bob);
         },
         "refused: nickname held by another player", 1},
        {"the signature goes before a held nickname",
         [](LeagueFixture &f) {
             f.Deliver(SignedScoreMail(f.Game(), *f.ann));
             const TGameReport game = PlayedGame(TGamePlan{}, *f.bob);
             // The record carries Bob's public key but Ann's signature, and its nickname is taken
             // as well. The signature is judged first, so a mail that proves no key is not
             // answered with a statement about who holds a name.
             return ScoreMail(game, game.ToJson(), f.ann->Sign(game.ToJson()));
         },
         QStringLiteral("refused: ") + GameCheckReason::BadSignature, 1},
        {"too-fast click",
         [](LeagueFixture &f) { return SignedScoreMail(quickOuterHit(f.Game(), 120), *f.ann); },
         QStringLiteral("refused: ") + GameCheckReason::TooFast, 0},
        {"fast click under a lower setting",
         [](LeagueFixture &f) { return SignedScoreMail(quickOuterHit(f.Game(), 120), *f.ann); },
         "counted", 1, {"--min-reaction-ms", "30"}},
        {"a text-only mail", [](LeagueFixture &) { return TextOnlyScoreMail(86503, QStringLiteral("annp"), MailText::NewMessageId()); },
         "unverified", 0},
        {"not a score mail",
         [](LeagueFixture &) {
             // A well-formed mail with an HTML part and neither a score line nor a record: refused
             // for its content, not as damaged.
             TMailWriter writer;
             writer.Header.Subject = "Cheap watches";
             writer.Parts = {{"text/html; charset=UTF-8", {}, TTransfer::SevenBit, "<p>Buy now</p>\r\n"}};
             return writer.Write();
         },
         "refused: not a score mail", 0},
        {"a damaged MIME mail",
         [](LeagueFixture &f) {
             const QByteArray mail = SignedScoreMail(f.Game(), *f.ann);
             return mail.left(mail.size() * 2 / 3);  // cut off in the record
         },
         "refused: damaged mail: a multipart that ends without its closing boundary", 0},
        {"a 20 MB mail",
         [](LeagueFixture &f) {
             QByteArray mail = SignedScoreMail(f.Game(), *f.ann);
             // The first empty line ends the header section, so the filler lands in the body and
             // the headers stay intact. Searching for two line feeds relies on the LF line ends of
             // the default layout; with CR LF the place would not be found.
             mail.insert(mail.indexOf("\n\n") + 2, QByteArray(20 * 1024 * 1024, 'x') + '\n');
             return mail;
         },
         "refused: mail too large: 20.0 MB, the limit is 10.0 MB", 0},
        // Hostile mails: each refused by its limit, or read, in time linear in its size (the
        // reader's own tests count the work; here the program must finish and file them).
        {"hostile: a 245 kB never-closed encoded word in the Subject",
         [](LeagueFixture &f) {
             // 245 * 1024 is 250880 bytes, beyond the 131072 allowed for a header section, so the
             // mail is refused by size. The cases for parts and nesting below go one past their
             // limits: 65 parts against 64, depth 5 against 4.
             return HostileMail::WithSubject(SignedScoreMail(f.Game(), *f.ann), HostileMail::NeverClosedWords(245 * 1024));
         },
         "refused: damaged mail: a header section over 131072 bytes", 0},
        {"hostile: a 120 kB never-closed encoded word in a whole game's Subject",
         [](LeagueFixture &f) {
             // 120 * 1024 is 122880 bytes, which leaves the header section under 131072. The
             // broken Subject is therefore really decoded, and since it has no bearing on the
             // game, the game counts.
             return HostileMail::WithSubject(SignedScoreMail(f.Game(), *f.ann), HostileMail::NeverClosedWords(120 * 1024));
         },
         "counted", 1},
        {"hostile: never-closed encoded words as 38 parts' file names",
         [](LeagueFixture &) { return HostileMail::NamedParts(38, HostileMail::NeverClosedWords(120 * 1024)); },
         "refused: damaged mail: a header section over 131072 bytes", 0},
        {"hostile: too many parts", [](LeagueFixture &) { return HostileMail::ManyParts(65); },
         "refused: damaged mail: more than 64 body parts", 0},
        {"hostile: nested too deep", [](LeagueFixture &) { return HostileMail::Nested(5); },
         "refused: damaged mail: multiparts nested deeper than 4", 0},
        {"hostile: a record that decodes to 5 MB", [](LeagueFixture &) { return HostileMail::LargeRecord(5 * 1024 * 1024); },
         "refused: damaged mail: decoded parts over 4194304 bytes", 0},
    };
    return all;
}

// Pairs every row of cases() with both databases, so any difference in outcome between SQLite and
// PostgreSQL shows as one failed name out of two.
class Ingest : public ::testing::TestWithParam<std::tuple<TCase, TKind>> {
protected:
    void SetUp() override
    {
        QString why;
        if (!f.Prepare(std::get<1>(GetParam()), why)) {
            // Without a server the PostgreSQL half is skipped, unless ServerRequired() says that
            // one must be there, in which case a silent skip would hide missing coverage. Either
            // macro returns from SetUp and keeps the test body from running on a fixture without a
            // database.
            if (TTestDatabase::ServerRequired())
                FAIL() << why.toStdString();
            GTEST_SKIP() << why.toStdString();
        }
    }
    LeagueFixture f;
};

TEST_P(Ingest, EachMailItsOutcomeAndNothingLost)
{
    const TCase &c = std::get<0>(GetParam());
    // The argument is evaluated before Deliver starts, so whatever the case delivers first gets
    // the lower numbers and the mail under test comes last.
    const QString entry = f.Deliver(c.Mail(f));
    const TLeagueRun run = f.Ingest(c.Options);
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    // A reason that names a figure goes on after its fixed text.
    EXPECT_TRUE(run.LineOf(entry) == c.Outcome || run.LineOf(entry).startsWith(c.Outcome + QStringLiteral(": ")))
        << run.LineOf(entry).toStdString() << " is not " << c.Outcome.toStdString();
    // Checked besides the printed line, since a mail could be announced as refused and still leave
    // a game behind, or the other way round.
    EXPECT_EQ(f.Games(), c.Games);
    f.ExpectNothingLost();
    // A second run finds nothing left to do.
    const TLeagueRun again = f.Ingest(c.Options);
    // The whole output is compared, so a single line about a mail filed before fails the test.
    // Filed mails have left new/, which is what makes a repeated run harmless.
    EXPECT_EQ(again.Out, "0 mails: 0 counted, 0 duplicate, 0 unverified, 0 refused\n");
}

INSTANTIATE_TEST_SUITE_P(Mails, Ingest, ::testing::Combine(::testing::ValuesIn(cases()), ::testing::Values(TKind::Sqlite, TKind::Postgresql)),
                         [](const auto &info) {
                             // The suffix keeps the names apart, as each case appears once per
                             // database and googletest rejects duplicate names.
                             return TestNameOf(std::get<0>(info.param).Name) + "_" + kindName(std::get<1>(info.param));
                         });

// Its parameter is the database kind alone; Forged below inherits SetUp and the fixture from it.
class IngestTogether : public ::testing::TestWithParam<TKind> {
protected:
    void SetUp() override
    {
        QString why;
        if (!f.Prepare(GetParam(), why)) {
            if (TTestDatabase::ServerRequired())
                FAIL() << why.toStdString();
            GTEST_SKIP() << why.toStdString();
        }
    }
    LeagueFixture f;
};

// The same mails delivered to two Maildirs (a relay that delivered twice), filed by two ingest
// processes at once into one database in small transactions: every game counted exactly once.
TEST_P(IngestTogether, TwoProcessesNeverCountAGameTwice)
{
    constexpr int Mails = 120;
    const QString second = f.dir.Path() + QStringLiteral("Maildir2");
    // Prepare makes the first Maildir only, so the second needs its three folders before Deliver
    // can write into its tmp/.
    for (const char *sub : {"new", "cur", "tmp"})
        QDir().mkpath(second + u'/' + QLatin1String(sub));
    for (int i = 0; i < Mails; ++i) {
        // One mail is built per round and delivered twice, so both boxes hold identical bytes. The
        // seven nicknames, player0 to player6, are all signed with the same key, and none of them
        // may be refused for that. The counter moves by two each round, which keeps the games
        // distinct.
        const QByteArray mail = SignedScoreMail(f.Game(QStringLiteral("player%1").arg(i % 7)), *f.ann);
        f.Deliver(mail);
        f.Deliver(mail, second);
    }
    // The first run makes the schema; both processes race for it too.
    const QStringList env{QStringLiteral("TAZMO_LEAGUE_BATCH_SIZE=5")};
    auto args = [&](const QString &box) {
        return QStringList{QStringLiteral("--database"), f.db->Url(), QStringLiteral("ingest"), box};
    };
    // Both processes are started before either is waited for. Using Run here would finish the
    // first before the second began and leave no race to test.
    auto one = LeagueProgram::Start(args(f.maildir), env);
    auto two = LeagueProgram::Start(args(second), env);
    const TLeagueRun a = LeagueProgram::Finish(*one);
    const TLeagueRun b = LeagueProgram::Finish(*two);
    EXPECT_EQ(a.Exit, 0) << a.Err.toStdString();
    EXPECT_EQ(b.Exit, 0) << b.Err.toStdString();
    // Which process wins a game is left to chance, so only the sums are fixed: 240 files give 120
    // counted and 120 duplicate.
    EXPECT_EQ(a.Count(QStringLiteral("counted")) + b.Count(QStringLiteral("counted")), Mails) << a.Out.toStdString() << b.Out.toStdString();
    EXPECT_EQ(a.Count(QStringLiteral("duplicate")) + b.Count(QStringLiteral("duplicate")), Mails);
    EXPECT_EQ(f.Games(), Mails);
    f.ExpectNothingLost();
}

// Two processes on the one Maildir: each mail filed, moved once, counted once.
TEST_P(IngestTogether, TwoProcessesOnOneMaildir)
{
    // Here the race is also over the files: both processes may list the same entry, and the one
    // that comes too late must neither fail nor report it as counted.
    constexpr int Mails = 80;
    for (int i = 0; i < Mails; ++i)
        f.Deliver(SignedScoreMail(f.Game(QStringLiteral("player%1").arg(i % 5)), *f.ann));
    const QStringList env{QStringLiteral("TAZMO_LEAGUE_BATCH_SIZE=3")};
    const QStringList args{QStringLiteral("--database"), f.db->Url(), QStringLiteral("ingest"), f.maildir};
    auto one = LeagueProgram::Start(args, env);
    auto two = LeagueProgram::Start(args, env);
    const TLeagueRun a = LeagueProgram::Finish(*one);
    const TLeagueRun b = LeagueProgram::Finish(*two);
    EXPECT_EQ(a.Exit, 0) << a.Err.toStdString();
    EXPECT_EQ(b.Exit, 0) << b.Err.toStdString();
    // A mail filed by both would push the sum over 80, one dropped by both would leave it below,
    // so the sum tests both directions at once.
    EXPECT_EQ(a.Count(QStringLiteral("counted")) + b.Count(QStringLiteral("counted")), Mails);
    EXPECT_EQ(f.Games(), Mails);
    f.ExpectNothingLost();
}

INSTANTIATE_TEST_SUITE_P(Databases, IngestTogether, ::testing::Values(TKind::Sqlite, TKind::Postgresql),
                         [](const auto &info) { return kindName(info.param); });

// A forger's table: every kind signed with a key of its own and sent beside an honest game.
// Ingest refuses each one with its reason and counts only the honest game.
class Forged : public IngestTogether {
protected:
    // Each forgery signed by the fixture's first key, delivered; their Maildir entries.
    std::vector<QString> DeliverForgeries()
    {
        // Entry i belongs to Forgeries()[i]; the tests below pair them by index, so nothing may be
        // skipped or reordered here.
        std::vector<QString> entries;
        for (const TForgery &forgery : Forgeries()) {
            TGameReport report = forgery.Make();
            // Nickname and key are set before signing, so the signature is valid and the name
            // belongs to the signer. The refusal can then come only from what the forgery does to
            // the game itself.
            report.Nickname = QStringLiteral("forger");
            report.PublicKey = f.ann->PublicKey();
            entries.push_back(f.Deliver(SignedScoreMail(report, *f.ann)));
        }
        return entries;
    }
};

TEST_P(Forged, EveryKindIsRefusedWithItsReason)
{
    const std::vector<QString> entries = DeliverForgeries();
    const QString honest = f.Deliver(SignedScoreMail(f.Game(), *f.ann));
    const TLeagueRun run = f.Ingest();
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    // The reason is matched as a prefix because it may be followed by the figures of that game.
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_TRUE(run.LineOf(entries[i]).startsWith(QStringLiteral("refused: ") + QLatin1StringView(Forgeries()[i].Reason)))
            << Forgeries()[i].Name << ": " << run.LineOf(entries[i]).toStdString();
    EXPECT_EQ(run.LineOf(honest), "counted") << run.Out.toStdString();
    EXPECT_EQ(f.Games(), 1);
    f.ExpectNothingLost();
}

// A database filled when the checks were weaker (the forgeries filed as counted, as an earlier
// program filed them): recheck withdraws each forgery with its reason, keeps the honest games,
// deletes nothing; the next publish shows it.
TEST_P(Forged, RecheckMovesThemOffTheRanking)
{
    const std::vector<QString> entries = DeliverForgeries();
    const QString honest = f.Deliver(SignedScoreMail(f.Game(QStringLiteral("annp")), *f.ann));
    {
        // The block closes this connection before the program opens the same database for recheck.
        TLeagueDb db;
        const TFileResult opened = openLeague(db, f.db->Url());
        ASSERT_TRUE(opened.Ok()) << opened.Message().toStdString();
        std::vector<TFiling> batch;
        for (const auto &[box, name, bytes] : f.mails) {
            TFiling filing;
            // Filed under its new/ name although the mail is moved to cur/ below. Recheck has to
            // find the file after that move, and it prints the mail under this name.
            filing.File = QStringLiteral("new/") + name;
            filing.Received = 1765790000;
            CheckMail(filing, bytes, TLeagueSettings{});
            // A forgery must get as far as being a signed score mail. If it failed earlier,
            // clearing the later refusal would not be enough to have it counted.
            ASSERT_EQ(filing.Kind, TScoreMail::TKind::Signed) << filing.Refusal.toStdString();
            // CheckMail keeps the verdict of the game checks here, apart from refusals that settle
            // a mail at once, so emptying it leaves an otherwise ordinary signed mail.
            filing.LaterRefusal.clear();  // what the weaker checks let through
            batch.push_back(std::move(filing));
            // Takes over the move that ingest would have made. Recheck reads the mails again from
            // the Maildir, and the check for lost mails expects them in cur/.
            const TFileResult moved = Maildir::MarkSeen(f.maildir, QFile::encodeName(QStringLiteral("new/") + name));
            ASSERT_TRUE(moved.Ok()) << moved.Message().toStdString();
        }
        const TFileResult filed = db.File(batch);
        ASSERT_TRUE(filed.Ok()) << filed.Message().toStdString();
        // File writes the outcome back into the batch. Without this check a mail refused on the
        // way in would make the later withdrawals look incomplete for the wrong reason.
        for (const TFiling &filing : batch)
            ASSERT_EQ(filing.Outcome, TOutcome::Counted) << filing.Reason.toStdString();
    }
    ASSERT_EQ(f.Games(), int(entries.size()) + 1);

    const TLeagueRun recheck = LeagueProgram::Run({QStringLiteral("--database"), f.db->Url(), QStringLiteral("recheck"), f.maildir});
    EXPECT_EQ(recheck.Exit, 0) << recheck.Err.toStdString();
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_TRUE(recheck.Out.contains(QStringLiteral("withdrawn %1: %2").arg(entries[i], QLatin1StringView(Forgeries()[i].Reason))))
            << Forgeries()[i].Name << "\n" << recheck.Out.toStdString();
    // The summary comes last and accounts for every game: with n forgeries, n + 1 are rechecked, 1
    // passes and n are withdrawn. Zero without their mail shows that the moved files were found.
    EXPECT_TRUE(recheck.Out.endsWith(QStringLiteral("%1 games rechecked: 1 passed, %2 withdrawn, 0 without their mail\n")
                                         .arg(entries.size() + 1)
                                         .arg(entries.size())))
        << recheck.Out.toStdString();
    EXPECT_EQ(f.Games(), 1);
    f.ExpectNothingLost();

    const TLeagueRun publish = LeagueProgram::Run({QStringLiteral("--database"), f.db->Url(), QStringLiteral("publish"), f.dir.Path() + QStringLiteral("site")});
    ASSERT_EQ(publish.Exit, 0) << publish.Err.toStdString();
    const QString index = QString::fromUtf8(f.dir.Read("site/index.html"));
    // The angle brackets match the name as the whole text of an element, so the same word inside a
    // path or a sentence does not count.
    EXPECT_FALSE(index.contains(QStringLiteral(">forger<"))) << "a withdrawn game is still ranked";
    EXPECT_TRUE(index.contains(QStringLiteral(">annp<")));
    // The maker learns why from the report; the public site names no refusal.
    const TLeagueRun report = LeagueProgram::Run({QStringLiteral("--database"), f.db->Url(), QStringLiteral("report")});
    ASSERT_EQ(report.Exit, 0) << report.Err.toStdString();
    // One kind of forgery stands for the rest here; the withdrawal reasons of all kinds were
    // compared with the recheck output above.
    EXPECT_TRUE(report.Out.contains(QStringLiteral("refused: no longer passes the checks: ") + QLatin1StringView(GameCheckReason::Metronome)))
        << report.Out.toStdString();

    // A second recheck finds nothing more to withdraw.
    const TLeagueRun again = LeagueProgram::Run({QStringLiteral("--database"), f.db->Url(), QStringLiteral("recheck"), f.maildir});
    // The withdrawn games are no longer among those rechecked, so the number falls to the single
    // honest game.
    EXPECT_EQ(again.Out, "1 games rechecked: 1 passed, 0 withdrawn, 0 without their mail\n");
}

INSTANTIATE_TEST_SUITE_P(Databases, Forged, ::testing::Values(TKind::Sqlite, TKind::Postgresql),
                         [](const auto &info) { return kindName(info.param); });

// One game, one player: the same game under a second key counts for nobody until the maker
// decides. Each step delivers a mail and ingests it (and expects the line ingest prints for it),
// or runs a decision; at the end, the nicknames the counted games stand for.
struct TDisputeStep {
    QString Do;      // a mail ("ann", "bob-copy", ...; "a+b" delivers both for one ingest) or "award WHO", "dismiss"
    QString Expect;  // the start of each mail's ingest line, "|" between the mails of one ingest
};

struct TDisputeCase {
    const char *Name;
    std::vector<TDisputeStep> Steps;
    // Empty when an undecided or dismissed dispute leaves nobody with the game.
    QStringList Counted;  // nicknames of the counted games afterwards
};

const std::vector<TDisputeCase> &disputeCases()
{
    // Ends just before the UUID, which differs from run to run, so a step can compare the start of
    // a line only.
    static const QString clicks = QStringLiteral("disputed: the same clicks as game ");
    // A first mail printed as counted can still lose its game when a copy arrives later, which is
    // why such rows end with an empty list. With both mails in one ingest, both lines already say
    // disputed. After an award, a copy under a third key opens the question again, while the
    // losing key's own copy is a duplicate.
    static const std::vector<TDisputeCase> all = {
        {"copied game under a new key and a new UUID", {{"ann", "counted"}, {"bob-copy", clicks}}, {}},
        {"re-signed game under its UUID", {{"ann", "counted"}, {"bob-resigned", clicks}}, {}},
        {"another game under the same UUID and another key",
         {{"ann", "counted"}, {"bob-same-uuid", "disputed: game "}}, {}},
        {"award to the copier", {{"ann", "counted"}, {"bob-copy", clicks}, {"award bob", ""}}, {"bobby"}},
        {"award to the player", {{"ann", "counted"}, {"bob-resigned", clicks}, {"award ann", ""}}, {"annp"}},
        {"dismiss", {{"ann", "counted"}, {"bob-copy", clicks}, {"dismiss", ""}}, {}},
        {"same key again", {{"ann", "counted"}, {"ann-again", "duplicate"}}, {"annp"}},
        {"both in one ingest", {{"ann+bob-copy", "disputed|disputed"}}, {}},
        {"a third key after the award", {{"ann", "counted"}, {"bob-copy", clicks}, {"award ann", ""}, {"cid-copy", clicks}}, {}},
        {"the loser again after the award",
         {{"ann", "counted"}, {"bob-copy", clicks}, {"award ann", ""}, {"bob-copy", "duplicate"}}, {"annp"}},
    };
    return all;
}

class Disputes : public ::testing::TestWithParam<std::tuple<TDisputeCase, TKind>> {
protected:
    void SetUp() override
    {
        QString why;
        if (!f.Prepare(std::get<1>(GetParam()), why)) {
            if (TTestDatabase::ServerRequired())
                FAIL() << why.toStdString();
            GTEST_SKIP() << why.toStdString();
        }
        cid.emplace(MakeKey(f.dir.Path() + QStringLiteral("keys"), QStringLiteral("cid")));
        // Made once, so every step works on the same clicks and UUID. Calling Game() again in a
        // later step would give another game, because the delivery counter has moved by then.
        original = f.Game();
    }

    // The mail a step names: the player's game, or what another key makes of it.
    QByteArray mail(const QString &what)
    {
        // Starts from a copy of Ann's game; the step "ann" matches no branch and sends it as it
        // is. A misspelt step would do the same, so a new kind of mail needs a branch of its own.
        TGameReport game = original;
        const TGameKey *key = &*f.ann;
        // Turns the game into one signed by somebody else: key, public key and nickname change
        // together, so signature and nickname are in order and the clicks are what remains in
        // common. A copy with a new UUID gets a fresh one on every call, so sending "bob-copy"
        // twice gives two UUIDs for the same clicks.
        auto takenBy = [&](const TGameKey &by, const QString &nickname, bool newUuid) {
            key = &by;
            game.PublicKey = by.PublicKey();
            game.Nickname = nickname;
            if (newUuid)
                game.Game = QUuid::createUuid();
        };
        if (what == QLatin1String("ann-again"))
            game.Game = QUuid::createUuid();
        else if (what == QLatin1String("bob-copy"))
            takenBy(*f.bob, QStringLiteral("bobby"), true);
        else if (what == QLatin1String("bob-resigned"))
            takenBy(*f.bob, QStringLiteral("bobby"), false);
        else if (what == QLatin1String("cid-copy"))
            takenBy(*cid, QStringLiteral("cidney"), true);
        else if (what == QLatin1String("bob-same-uuid")) {
            TGamePlan plan;
            plan.Nickname = QStringLiteral("bobby");
            plan.Seed = 4242;
            game = PlayedGame(plan, *f.bob);
            // The opposite of a copy: Bob's own game, with clicks of its own, that claims the UUID
            // of Ann's. This reaches the dispute by UUID rather than the one by clicks.
            game.Game = original.Game;
            key = &*f.bob;
        }
        return SignedScoreMail(game, *key);
    }

    QString keyOf(const QString &who) const
    {
        // Any name other than ann or bob yields the third key. Base64 is the form in which the
        // disputes list shows a key and award accepts one.
        const TGameKey &key = who == QLatin1String("ann") ? *f.ann : who == QLatin1String("bob") ? *f.bob : *cid;
        return QString::fromLatin1(key.PublicKey().toBase64());
    }

    QStringList countedNicknames()
    {
        TLeagueDb league;
        std::vector<TLeagueGame> games;
        TFileResult read = openLeague(league, f.db->Url());
        if (read.Ok())
            read = league.Games(games);
        // Read directly from the database, as Games() does. On failure the test is marked failed,
        // so an expected empty list cannot hide an unreadable database.
        if (!read.Ok())
            ADD_FAILURE() << read.Message().toStdString();
        QStringList names;
        for (const TLeagueGame &g : games)
            names += g.Nickname;
        return names;
    }

    LeagueFixture f;
    std::optional<TGameKey> cid;
    TGameReport original;
};

TEST_P(Disputes, TheSameGameUnderAnotherKeyCountsForNobodyUntilTheMakerDecides)
{
    const TDisputeCase &c = std::get<0>(GetParam());
    // Decisions name the dispute by the UUID of the first game, even where the copy came in under
    // another one.
    const QString uuid = original.Game.toString(QUuid::WithoutBraces);
    // Remembers whether any step opened a dispute. An award or a dismissal does not reset it,
    // because the list below is expected to go on showing disputes that have been decided.
    bool disputed = false;
    for (const TDisputeStep &step : c.Steps) {
        if (step.Do.startsWith(QLatin1String("award")) || step.Do == QLatin1String("dismiss")) {
            // Splits the step at its space: "award bob" gives the command award and the player
            // bob, while "dismiss" has no second word and goes out with the UUID alone.
            QStringList command{QStringLiteral("--database"), f.db->Url(), step.Do.section(u' ', 0, 0), uuid};
            if (step.Do.startsWith(QLatin1String("award")))
                command += keyOf(step.Do.section(u' ', 1)).left(12);  // the start of a key will do
            const TLeagueRun decided = LeagueProgram::Run(command);
            EXPECT_EQ(decided.Exit, 0) << step.Do.toStdString() << ": " << decided.Err.toStdString();
            continue;
        }
        QStringList entries;
        // "ann+bob-copy" becomes two deliveries before a single ingest, so the program meets both
        // claims to the game in one run.
        for (const QString &what : step.Do.split(u'+'))
            entries += f.Deliver(mail(what));
        const TLeagueRun run = f.Ingest();
        EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
        // Needs as many parts as the step has mails, since the loop below indexes both lists with
        // the same i.
        const QStringList expected = step.Expect.split(u'|');
        for (qsizetype i = 0; i < entries.size(); ++i) {
            EXPECT_TRUE(run.LineOf(entries[i]).startsWith(expected[i]))
                << step.Do.toStdString() << ": " << run.Out.toStdString();
            disputed = disputed || run.LineOf(entries[i]).startsWith(QLatin1String("disputed"));
        }
    }
    EXPECT_EQ(countedNicknames(), c.Counted);
    f.ExpectNothingLost();

    // The maker's list names both mails of a dispute with their keys and arrival times.
    const TLeagueRun list = LeagueProgram::Run({QStringLiteral("--database"), f.db->Url(), QStringLiteral("disputes")});
    EXPECT_EQ(list.Exit, 0) << list.Err.toStdString();
    if (disputed) {
        EXPECT_TRUE(list.Out.contains(keyOf(QStringLiteral("ann")))) << list.Out.toStdString();
        EXPECT_TRUE(list.Out.contains(keyOf(QStringLiteral("bob")))) << list.Out.toStdString();
        EXPECT_TRUE(list.Out.contains(QLatin1String("received 20"))) << list.Out.toStdString();
    } else {
        EXPECT_TRUE(list.Out.startsWith(QLatin1String("0 disputed games"))) << list.Out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Games, Disputes,
                         ::testing::Combine(::testing::ValuesIn(disputeCases()), ::testing::Values(TKind::Sqlite, TKind::Postgresql)),
                         [](const auto &info) {
                             return TestNameOf(std::get<0>(info.param).Name) + "_" + kindName(std::get<1>(info.param));
                         });

// A database of the first schema, with a game filed then, is brought up to date: the game still
// counts (known by its UUID alone, it has no clicks on file), and new games are known by theirs.
TEST(SchemaUpgrade, AGameFiledBeforeStillCounts)
{
    LeagueFixture f;
    QString why;
    // SQLite only, because the old schema is written straight into the database file.
    ASSERT_TRUE(f.Prepare(TKind::Sqlite, why)) << why.toStdString();
    // Drops the seven characters of "sqlite:" and keeps the path for the driver.
    const QString file = f.db->Url().mid(7);
    {
        // A named connection leaves Qt's default one alone. The inner block matters: the database
        // and query objects must be gone before removeDatabase, or Qt warns that the connection is
        // still in use.
        QSqlDatabase sql = QSqlDatabase::addDatabase("QSQLITE", "first-schema");
        sql.setDatabaseName(file);
        ASSERT_TRUE(sql.open());
        QSqlQuery q(sql);
        // The statements run in this order because games refers to players: the player goes in
        // first and gets id 1, which the game row then names. The table has no place for a record
        // or clicks, so the upgrade has nothing to fill in for this game.
        for (const char *statement :
             {"CREATE TABLE league_schema (version INTEGER NOT NULL)", "INSERT INTO league_schema (version) VALUES (1)",
              "CREATE TABLE players (id INTEGER PRIMARY KEY, nickname TEXT NOT NULL UNIQUE, public_key TEXT NOT NULL,"
              " first_seen BIGINT NOT NULL)",
              "CREATE TABLE mails (id INTEGER PRIMARY KEY, message_id TEXT NOT NULL UNIQUE, outcome TEXT NOT NULL,"
              " reason TEXT NOT NULL, file TEXT NOT NULL, sender TEXT NOT NULL, subject TEXT NOT NULL,"
              " first_line TEXT NOT NULL, nickname TEXT, total BIGINT, received BIGINT NOT NULL)",
              "CREATE TABLE games (id INTEGER PRIMARY KEY, game_uuid TEXT NOT NULL UNIQUE, message_id TEXT NOT NULL UNIQUE,"
              " player_id BIGINT NOT NULL REFERENCES players (id), total BIGINT NOT NULL, levels INTEGER NOT NULL,"
              " finished_utc BIGINT NOT NULL, finished_offset INTEGER NOT NULL, stages TEXT NOT NULL,"
              " received BIGINT NOT NULL)",
              "CREATE INDEX games_player ON games (player_id)", "CREATE INDEX mails_outcome ON mails (outcome)",
              "INSERT INTO players (nickname, public_key, first_seen) VALUES ('oldie', 'AAAA', 1)",
              "INSERT INTO games (game_uuid, message_id, player_id, total, levels, finished_utc, finished_offset, stages,"
              " received) VALUES ('0f0e0d0c-0000-4000-8000-000000000001', '<old@x>', 1, 70000, 1, 1700000000, 0,"
              " '9000,9000,9000,9000,9000,9000,9000,9000,9000,9000,9000,9000,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1', 1)"})
            ASSERT_TRUE(q.exec(QString::fromLatin1(statement))) << q.lastError().text().toStdString();
        sql.close();
    }
    QSqlDatabase::removeDatabase("first-schema");
    // Filed through the program so that its own opening of the database does the upgrade, and a
    // new game is stored beside the old one.
    f.Deliver(SignedScoreMail(f.Game(), *f.ann));
    const TLeagueRun run = f.Ingest();
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    EXPECT_EQ(run.Count("counted"), 1) << run.Out.toStdString();
    TLeagueDb league;
    const TFileResult opened = openLeague(league, f.db->Url());
    ASSERT_TRUE(opened.Ok()) << opened.Message().toStdString();
    int version = 0;
    EXPECT_TRUE(league.Version(version).Ok());
    // Compared with the program's constant, so a later schema step is covered without a change
    // here.
    EXPECT_EQ(version, TLeagueDb::SchemaVersion);
    int withRecord = 0, without = 0;
    // An empty record is how a game from the first schema shows itself. Both kinds must be handed
    // to the callback; one left out would drop from the ranking or from a recheck unnoticed. The
    // default result returned tells the walk to go on.
    const TFileResult walked = league.ForEachRecord([&](const TLeagueGame &, const QByteArray &record) {
        (record.isEmpty() ? without : withRecord) += 1;
        return TFileResult();
    });
    ASSERT_TRUE(walked.Ok()) << walked.Message().toStdString();
    EXPECT_EQ(withRecord, 1);
    EXPECT_EQ(without, 1);
}

// A decision the database cannot carry out is refused with its reason, and changes nothing.
TEST(DisputeDecisions, UnknownGameOrKeyIsRefused)
{
    LeagueFixture f;
    QString why;
    ASSERT_TRUE(f.Prepare(TKind::Sqlite, why)) << why.toStdString();
    const TGameReport game = f.Game();
    f.Deliver(SignedScoreMail(game, *f.ann));
    ASSERT_EQ(f.Ingest().Exit, 0);
    const QString uuid = game.Game.toString(QUuid::WithoutBraces);
    const QStringList db{QStringLiteral("--database"), f.db->Url()};
    // The game exists but nobody contests it. That is a refusal by the database and ends with 1,
    // unlike a malformed command line, which ends with 2.
    const TLeagueRun undisputed = LeagueProgram::Run(db + QStringList{"dismiss", uuid});
    EXPECT_EQ(undisputed.Exit, 1);
    EXPECT_TRUE(undisputed.Err.contains(QLatin1String("no disputed game has the UUID"))) << undisputed.Err.toStdString();
    TGameReport copy = game;
    // The copy keeps UUID and clicks and changes the signer, which opens the dispute that the next
    // commands try to settle.
    copy.PublicKey = f.bob->PublicKey();
    copy.Nickname = QStringLiteral("bobby");
    f.Deliver(SignedScoreMail(copy, *f.bob));
    ASSERT_EQ(f.Ingest().Exit, 0);
    // Long enough for the start of a key, but it fits neither claimant, so the refusal is about
    // the key and not about the length tested next.
    const TLeagueRun nobody = LeagueProgram::Run(db + QStringList{"award", uuid, "AAAAAAAAAAAA"});
    EXPECT_EQ(nobody.Exit, 1);
    EXPECT_TRUE(nobody.Err.contains(QLatin1String("no mail of game"))) << nobody.Err.toStdString();
    const TLeagueRun tooShort = LeagueProgram::Run(db + QStringList{"award", uuid, "A"});
    EXPECT_EQ(tooShort.Exit, 1);
    // Without a key the words form no known command, so this ends as a usage error before any
    // decision is tried.
    EXPECT_EQ(LeagueProgram::Run(db + QStringList{"award", uuid}).Exit, 2);
    // Both claims are still open. Had one of the refused awards taken effect, this would be 1.
    EXPECT_EQ(f.Games(), 0);
}

// What the program says when it cannot work, and that it then leaves every mail where it is.
TEST(IngestRefuses, NoMaildirNoDatabaseNewerSchema)
{
    TempDir dir;
    // The folder exists but has neither new/ nor cur/, so it is refused as a Maildir although the
    // database address is usable.
    const TLeagueRun notMaildir = LeagueProgram::Run({"--database", "sqlite:" + dir.File("l.sqlite"), "ingest", dir.Path()});
    EXPECT_EQ(notMaildir.Exit, 1);
    EXPECT_TRUE(notMaildir.Err.contains(QLatin1String("is no Maildir"))) << notMaildir.Err.toStdString();

    QDir().mkpath(dir.Path() + "box/new");
    QDir().mkpath(dir.Path() + "box/cur");
    dir.Write("box/new/1.a", TextOnlyScoreMail(5, "x", "<a@b>"));
    // SQLite creates a missing file but not a missing folder, so opening fails. The mail written
    // above must then still lie in new/, ready for a run that works.
    const TLeagueRun noFolder = LeagueProgram::Run({"--database", "sqlite:" + dir.File("missing/l.sqlite"), "ingest", dir.Path() + "box"});
    EXPECT_EQ(noFolder.Exit, 1);
    EXPECT_TRUE(noFolder.Err.contains(QLatin1String("cannot open the database"))) << noFolder.Err.toStdString();
    EXPECT_TRUE(dir.Exists("box/new/1.a"));

    // An address of an unknown kind is a mistake in the command line and ends with 2; a database
    // that cannot be opened ends with 1.
    const TLeagueRun badUrl = LeagueProgram::Run({"--database", "mysql://x/y", "ingest", dir.Path() + "box"});
    EXPECT_EQ(badUrl.Exit, 2);
    EXPECT_TRUE(badUrl.Err.contains(QLatin1String("is no database address"))) << badUrl.Err.toStdString();

    const QString url = "sqlite:" + dir.File("l.sqlite");
    // This run makes the schema that the block below inspects and the later block alters.
    ASSERT_EQ(LeagueProgram::Run({"--database", url, "ingest", dir.Path() + "box"}).Exit, 0);
    {
        TLeagueDb db;
        const TFileResult opened = openLeague(db, url);
        ASSERT_TRUE(opened.Ok()) << opened.Message().toStdString();
        int version = 0;
        EXPECT_TRUE(db.Version(version).Ok());
        EXPECT_EQ(version, TLeagueDb::SchemaVersion);
    }
    // A database a newer program upgraded is left alone.
    {
        QSqlDatabase sql = QSqlDatabase::addDatabase("QSQLITE", "newer");
        sql.setDatabaseName(dir.File("l.sqlite"));
        ASSERT_TRUE(sql.open());
        // One version above what this program knows, which is all that is needed to stand for a
        // database changed by a newer one.
        QSqlQuery(sql).exec(QStringLiteral("UPDATE league_schema SET version = %1").arg(TLeagueDb::SchemaVersion + 1));
        sql.close();
    }
    QSqlDatabase::removeDatabase("newer");
    dir.Write("box/new/2.b", TextOnlyScoreMail(6, "y", "<b@b>"));
    const TLeagueRun newer = LeagueProgram::Run({"--database", url, "ingest", dir.Path() + "box"});
    EXPECT_EQ(newer.Exit, 1);
    EXPECT_TRUE(newer.Err.contains(QLatin1String("made by a newer tazmo-league"))) << newer.Err.toStdString();
    // The schema check has to come before any file is moved: a mail in cur/ with no row in the
    // database would not be looked at by the next ingest.
    EXPECT_TRUE(dir.Exists("box/new/2.b"));
}

// A named pipe and a link in new/ are refused without being opened for reading, and moved on.
TEST(IngestRefuses, PipesAndLinksAreNoMails)
{
    TempDir dir;
    QDir().mkpath(dir.Path() + "box/new");
    QDir().mkpath(dir.Path() + "box/cur");
    // Opening a pipe for reading blocks until somebody writes to it, so a program that opened it
    // like a mail would hang here instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.File("box/new/1.pipe")).constData(), 0600), 0);
    dir.Write("secret", "not for the league");
    // The target lies outside the Maildir. Following the link would take a foreign file for a
    // mail, so the entry must be judged by what it is itself.
    ASSERT_TRUE(QFile::link(dir.File("secret"), dir.File("box/new/2.link")));
    const TLeagueRun run = LeagueProgram::Run({"--database", "sqlite:" + dir.File("l.sqlite"), "ingest", dir.Path() + "box"});
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    EXPECT_EQ(run.LineOf("new/1.pipe"), "refused: not a regular file");
    EXPECT_EQ(run.LineOf("new/2.link"), "refused: not a regular file");
    // The link itself was renamed into cur/, not a copy of what it points to, and the target is
    // unchanged.
    EXPECT_TRUE(QFileInfo(dir.File("box/cur/2.link:2,S")).isSymLink());
    EXPECT_EQ(dir.Read("secret"), "not for the league");
}

// The database server drops the connection in the middle of a run (stopped, restarted): the
// message says what the driver and the server said, never an empty reason.
TEST(DatabaseGone, TheMessageSaysWhatTheDatabaseSaid)
{
    TempDir dir;
    QString why;
    // PostgreSQL only, since SQLite has no server that could drop a connection.
    const auto db = TTestDatabase::Make(TKind::Postgresql, dir.Path().chopped(1), why);
    if (!db) {
        if (TTestDatabase::ServerRequired())
            FAIL() << why.toStdString();
        GTEST_SKIP() << why.toStdString();
    }
    TLeagueDb league;
    // Used for Parse and then for Open, so the assertion below shows the reason whichever of the
    // two fails.
    TFileResult opened;
    const auto url = TDatabaseUrl::Parse(db->Url(), opened);
    if (url)
        opened = league.Open(*url);
    ASSERT_TRUE(url && opened.Ok()) << opened.Message().toStdString();
    // A refused mail is enough: filing it still writes to the database, and no key or game is
    // needed to reach the failure.
    std::vector<TFiling> batch(1);
    batch[0].MessageId = "<gone@example.org>";
    batch[0].File = QStringLiteral("new/1.a");
    batch[0].Refusal = QStringLiteral("not a score mail");
    {
        // The server ends every connection of this league's role and lets none in again, as a
        // stop does.
        const auto admin = TDatabaseUrl::Parse(qEnvironmentVariable(TTestDatabase::ServerVariable), opened);
        ASSERT_TRUE(admin);
        QSqlDatabase sql = QSqlDatabase::addDatabase("QPSQL", "terminator");
        sql.setDatabaseName(admin->Database);
        sql.setUserName(admin->User);
        sql.setHostName(admin->Host);
        // An address without a port gives -1, and then the driver's own default must stay in
        // force.
        if (admin->Port > 0)
            sql.setPort(admin->Port);
        ASSERT_TRUE(sql.open()) << sql.lastError().text().toStdString();
        QSqlQuery q(sql);
        // NOLOGIN stops new logins but leaves open sessions running, so the second statement ends
        // those. In the other order the league could reconnect between the two.
        ASSERT_TRUE(q.exec(QStringLiteral("ALTER ROLE %1 NOLOGIN").arg(url->User))) << q.lastError().text().toStdString();
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '%1'").arg(url->User)))
            << q.lastError().text().toStdString();
        sql.close();
    }
    QSqlDatabase::removeDatabase("terminator");
    // The connection died while idle, and this is its first use since. The text checked below
    // comes from a login attempt, so it shows that a reconnect was tried and that the server's
    // answer reached the message.
    const TFileResult filed = league.File(batch);
    EXPECT_FALSE(filed.Ok());
    const QString error = filed.Message();
    const QString prefix = QStringLiteral("the database refused the mails: ");
    ASSERT_TRUE(error.startsWith(prefix)) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("not permitted to log in"))) << error.toStdString();
    // The reason has to fit on one line of the program's output, while messages from libpq usually
    // end with a line break.
    EXPECT_FALSE(error.contains(u'\n')) << error.toStdString();
}

// A writer that does not use tmp/ is still writing a mail into new/: refused for damage but
// changed in the last minute, it is left unseen; once whole, it is counted. A damaged mail left
// alone for longer is refused and moved.
TEST(IngestWaits, ForAMailStillBeingWritten)
{
    TempDir dir;
    QDir().mkpath(dir.Path() + "box/new");
    QDir().mkpath(dir.Path() + "box/cur");
    QDir().mkpath(dir.Path() + "keys");
    const TGameKey key = MakeKey(dir.Path() + "keys", "ann");
    const QByteArray whole = SignedScoreMail(PlayedGame(TGamePlan{}, key), key);
    // Half of a mail written directly into new/, with a modification time of now: the state a slow
    // writer leaves behind.
    dir.Write("box/new/1.a", whole.left(whole.size() / 2));
    dir.Write("box/new/2.b", "Subject: cut\n\nnot a score");
    // Sets access and modification time to a moment in the past, so the test need not wait a
    // minute. The lambda returns void, which ASSERT requires.
    auto setAge = [&](const QString &entry, int seconds) {
        const time_t then = ::time(nullptr) - seconds;
        const struct utimbuf times{then, then};
        ASSERT_EQ(::utime(QFile::encodeName(dir.File(entry)).constData(), &times), 0);
    };
    // One second more than the 60 set below, so this mail counts as settled while the one just
    // written does not.
    setAge("box/new/2.b", 61);
    const QStringList args{"--database", "sqlite:" + dir.File("l.sqlite"), "ingest", dir.Path() + "box"};
    const QStringList wait{"TAZMO_LEAGUE_SETTLE_SECS=60"};
    const TLeagueRun first = LeagueProgram::Run(args, wait);
    EXPECT_EQ(first.Exit, 0) << first.Err.toStdString();
    EXPECT_EQ(first.LineOf("new/1.a"), "left for the next run, damaged and changed in the last minute") << first.Out.toStdString();
    EXPECT_EQ(first.LineOf("new/2.b"), "refused: not a score mail");
    // The waiting mail is left out of the total and named in brackets, so the four outcomes still
    // add up to the number of mails.
    EXPECT_TRUE(first.Out.endsWith("1 mails: 0 counted, 0 duplicate, 0 unverified, 1 refused (1 left for the next run)\n"))
        << first.Out.toStdString();
    EXPECT_TRUE(dir.Exists("box/new/1.a"));
    EXPECT_TRUE(dir.Exists("box/cur/2.b:2,S"));

    // The modification time is fresh again, yet the mail is taken at once: the waiting applies to
    // damaged mails, not to recent ones as such.
    dir.Write("box/new/1.a", whole);  // the writer finished
    const TLeagueRun second = LeagueProgram::Run(args, wait);
    EXPECT_EQ(second.LineOf("new/1.a"), "counted") << second.Out.toStdString();
    EXPECT_EQ(dir.Read("box/cur/1.a:2,S"), whole);
}

// A file name is the file system's bytes: one that is not UTF-8, or holds a line end or another
// control character, is read, filed and moved like any other, and its line of the output stays
// one line, the name escaped.
TEST(IngestNames, NotUtf8AndControlCharacters)
{
    TempDir dir;
    QDir().mkpath(dir.Path() + "box/new");
    QDir().mkpath(dir.Path() + "box/cur");
    // Paths are kept as bytes from here on. A name that is not valid UTF-8 would not survive the
    // way through QString, so the files are made and checked with C functions.
    const QByteArray box = QFile::encodeName(dir.Path() + "box/");
    // Raw name first, then its line in the output. The second name would print a line reading "b:
    // counted" if its line break went out as it is, and the third would change the terminal's
    // colour. In new entries, mind that a hex escape swallows any hex digits that follow it.
    const std::vector<std::pair<QByteArray, QString>> names = {
        {"1765790000.M1P1.h\xff\xfeost", "new/1765790000.M1P1.h\\xff\\xfeost"},
        {"1765790001.M2P1.a\nb: counted", "new/1765790001.M2P1.a\\nb: counted"},
        {"1765790002.M3P1.\x1b[31mred\r", "new/1765790002.M3P1.\\x1b[31mred\\r"},
    };
    int n = 0;
    for (const auto &[name, shown] : names) {
        FILE *file = std::fopen((box + "new/" + name).constData(), "wb");
        ASSERT_NE(file, nullptr);
        const QByteArray mail = TextOnlyScoreMail(100 + n, QStringLiteral("p%1").arg(n), MailText::NewMessageId());
        ++n;
        std::fwrite(mail.constData(), 1, size_t(mail.size()), file);
        std::fclose(file);
    }
    const TLeagueRun run = LeagueProgram::Run({"--database", "sqlite:" + dir.File("l.sqlite"), "ingest", dir.Path() + "box"});
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    const QStringList lines = run.Out.split(u'\n', Qt::SkipEmptyParts);
    // Three mails and the summary. An unescaped line break in a name would raise the number, so
    // this is checked before the lines are indexed.
    ASSERT_EQ(lines.size(), 4) << run.Out.toStdString();
    for (size_t i = 0; i < names.size(); ++i) {
        // Relies on the mails being listed in name order, which the rising numbers at the start of
        // the names make the order of the table.
        EXPECT_EQ(lines[qsizetype(i)], names[i].second + ": unverified");
        // Looks for the original bytes with the seen flag added: escaping belongs to the output
        // and must not reach the file name.
        EXPECT_EQ(::access((box + "cur/" + names[i].first + ":2,S").constData(), F_OK), 0) << names[i].second.toStdString();
    }
    EXPECT_EQ(lines.back(), "3 mails: 0 counted, 0 duplicate, 3 unverified, 0 refused");
}

TEST(DatabaseUrls, ParseEveryForm)
{
    TFileResult error;
    auto sqlite = TDatabaseUrl::Parse("sqlite:league.sqlite", error);
    ASSERT_TRUE(sqlite);
    EXPECT_EQ(sqlite->Kind, TDatabaseUrl::TKind::Sqlite);
    EXPECT_EQ(sqlite->Path, "league.sqlite");
    // Three slashes mean an empty host followed by an absolute path, so the leading slash stays in
    // Path; the form without slashes above gives a relative one.
    EXPECT_EQ(TDatabaseUrl::Parse("sqlite:///srv/league.sqlite", error)->Path, "/srv/league.sqlite");
    auto pg = TDatabaseUrl::Parse("postgresql://maker@db.example.org:5433/league", error);
    ASSERT_TRUE(pg);
    EXPECT_EQ(pg->User, "maker");
    EXPECT_EQ(pg->Host, "db.example.org");
    EXPECT_EQ(pg->Port, 5433);
    EXPECT_EQ(pg->Database, "league");
    // A host parameter that is a folder names the server's Unix socket. No port is given, and -1
    // says so, which callers test before passing a port on.
    auto socket = TDatabaseUrl::Parse("postgresql://maker@/league?host=/run/postgresql", error);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->Host, "/run/postgresql");
    EXPECT_EQ(socket->Port, -1);
    // Percent signs are decoded after the address has been split, so %40 and %3A can put @ and :
    // into user and password without being taken for separators. The brackets around the IPv6
    // address are removed, and postgres is accepted as a scheme too.
    auto encoded = TDatabaseUrl::Parse("postgres://m%40x:p%3Aw@[::1]:5432/l%20b", error);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->User, "m@x");
    EXPECT_EQ(encoded->Password, "p:w");
    EXPECT_EQ(encoded->Host, "::1");
    EXPECT_EQ(encoded->Database, "l b");
    // No database name. The refusals after it cover a port above 65535, an unknown parameter, an
    // empty SQLite path, port 0 and a port with a letter in it.
    EXPECT_FALSE(TDatabaseUrl::Parse("postgresql://maker@host/", error));
    EXPECT_FALSE(TDatabaseUrl::Parse("postgresql://maker@host:99999/l", error));
    EXPECT_FALSE(TDatabaseUrl::Parse("postgresql://maker@host/l?sslmode=off", error));
    EXPECT_FALSE(TDatabaseUrl::Parse("sqlite:", error));
    EXPECT_FALSE(TDatabaseUrl::Parse("postgresql://maker@host:0/l", error));
    EXPECT_FALSE(TDatabaseUrl::Parse("postgresql://maker@host:5x/l", error));
    // The result is shared by every call above, so this reads the reason of the latest one, the
    // port 5x.
    EXPECT_TRUE(error.Message().contains("the port is not a number from 1 to 65535")) << error.Message().toStdString();
    // With nothing between the slashes, host, port and user come from the parameters and must give
    // the same fields as the usual form.
    auto byParameters = TDatabaseUrl::Parse("postgresql:///league?host=/run/postgresql&port=5433&user=maker", error);
    ASSERT_TRUE(byParameters);
    EXPECT_EQ(byParameters->Host, "/run/postgresql");
    EXPECT_EQ(byParameters->Port, 5433);
    EXPECT_EQ(byParameters->User, "maker");
    EXPECT_EQ(byParameters->Database, "league");
}

// The command line: help and version end the run at once, anything the program does not know
// is refused with the usage, before any database is opened.
struct TCommandLineCase {
    const char *Name;
    QStringList Arguments;
    // 0 when the question is answered, 2 when the command line is refused; the failures of real
    // work, which end with 1, are tested above.
    int Exit;
    // Compared as a part of the output, so the wording of the help around it can change freely.
    const char *Out;  // what the output holds
    const char *Err;  // what the error output holds
};

class LeagueCommandLine : public ::testing::TestWithParam<TCommandLineCase> {};

TEST_P(LeagueCommandLine, AnswersAsTheManualSays)
{
    const TCommandLineCase &c = GetParam();
    TempDir dir;
    // A database the run would make: a refused command line makes none.
    const TLeagueRun run = LeagueProgram::Run(c.Arguments, {"TAZMO_LEAGUE_DATABASE=sqlite:" + dir.File("l.sqlite")});
    EXPECT_EQ(run.Exit, c.Exit) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.contains(QLatin1String(c.Out))) << run.Out.toStdString();
    EXPECT_TRUE(run.Err.contains(QLatin1String(c.Err))) << run.Err.toStdString();
    if (c.Exit != 0) {
        // SQLite makes its file when a database is first used, so an absent file shows that the
        // refusal came before that.
        EXPECT_FALSE(dir.Exists("l.sqlite"));
    }
}

// The names go to googletest unchanged, without TestNameOf, so a new case needs a name of letters
// and digits that no other case uses.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeagueCommandLine,
    ::testing::Values(
        TCommandLineCase{"Help", {"--help"}, 0, "award GAME KEY", ""},
        TCommandLineCase{"HelpShort", {"-h", "ingest", "box"}, 0, "--min-reaction-ms <N>", ""},
        TCommandLineCase{"Version", {"--version"}, 0, "tazmo-league ", ""},
        TCommandLineCase{"UnknownOption", {"--frobnicate", "report"}, 2, "", "Unknown option 'frobnicate'"},
        TCommandLineCase{"MissingValue", {"report", "--database"}, 2, "", "Missing value after '--database'"},
        TCommandLineCase{"BadReaction", {"--min-reaction-ms=fast", "report"}, 2, "", "--min-reaction-ms needs a number"},
        TCommandLineCase{"NoCommand", {}, 2, "", "say what to do"},
        TCommandLineCase{"WrongWords", {"award", "x"}, 2, "", "unknown command \"award x\""},
        TCommandLineCase{"BadPort", {"--database=postgresql://m@h:70000/l", "report"}, 2, "", "the port is not a number"}),
    [](const ::testing::TestParamInfo<TCommandLineCase> &info) { return std::string(info.param.Name); });
}
