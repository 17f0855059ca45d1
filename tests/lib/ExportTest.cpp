// The latest games of the click log, read from its end, and the export of every game.
#include "ClickLogTail.h"
#include "Errors.h"
#include "GameExport.h"

#include "QtPrinters.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {
// Spelled out so that the logs written by hand here do not depend on the header constant under
// test.
const QByteArray ExportClickHeader = "finished,level,stage,ms,square,hit,dx,dy\r\n";

TGameRecord ExportedGame(int minute, int levels = 1, int32_t total = 1000)
{
    TGameRecord game;
    // Minutes may run past midnight: game 280 finishes at 00:40 the next day. Each minute gives
    // its own stamp, which is what keeps the games apart in the log.
    game.SetFinished(QDateTime(QDate(2026, 12, 15), QTime(20, 0), QTimeZone(3600)).addSecs(60 * minute));
    game.Levels = levels;
    game.Total = total;
    // Fills 12 stages for one level and 24 for two; the stages of a level not played keep the
    // record's default.
    for (int s = 0; s < levels * TGameRecord::StagesPerLevel; ++s)
        game.Times[size_t(s)] = 7000 + s;
    return game;
}

// The clicks of game `g`: `count` of them, every fifth one on the playfield and missed.
std::vector<TClick> ExportedClicksOf(int g, int count)
{
    std::vector<TClick> clicks;
    for (int i = 0; i < count; ++i) {
        TClick c;
        // The stage moves on after eight clicks and starts again after twelve stages: click 7 is
        // in stage 1, click 8 in stage 2, click 96 in stage 1 again. Level is left at its default,
        // which the JSON test expects to be 1.
        c.Stage = 1 + i / 8 % 12;
        // The game number is part of the time, so clicks given to the wrong game show up: click 4
        // of game 3 is at 3000 + 148 = 3148 ms.
        c.Ms = 1000 * g + 37 * i;
        // Clicks 0 to 4 fall on squares 1, 5, 3, 5 and 0. Square 0 is the playfield, so hit
        // follows from the square.
        c.Square = i % 5 == 4 ? 0 : i % 2 ? 5 : 1 + i % 4;
        c.Hit = c.Square != 0;
        // A click on the playfield has no square to measure from, so its offset stays empty. A row
        // with square 0 and an offset would not be read back.
        if (c.Square) {
            c.Dx = i % 7 - 3;
            c.Dy = 3 - i % 5;
        }
        clicks.push_back(c);
    }
    return clicks;
}

QByteArray Rows(const TGameRecord &game, const std::vector<TClick> &clicks)
{
    return TClickLog::FormatRows(game, clicks);
}

class LatestClicks : public ::testing::Test {
protected:
    // `games` games of `clicks` clicks each in the log.
    void WriteLog(int games, int clicks, const QByteArray &after = {})
    {
        // The file is put together by hand, games in order of finishing, so that any bytes can
        // follow the last whole row.
        QByteArray log = ExportClickHeader;
        for (int g = 0; g < games; ++g)
            log += Rows(ExportedGame(g), ExportedClicksOf(g, clicks));
        dir.Write("Tazmo.clk", log + after);
    }
    QString Log() const { return dir.File("Tazmo.clk"); }
    // The latest games, read without a problem.
    std::vector<TGameClicks> Latest(int games)
    {
        std::vector<TGameClicks> clicks;
        // The reader gets the folder, not the file, and fills the vector passed in. The check is
        // an EXPECT because this helper returns a value.
        const TFileResult read = ReadLatestClicks(dir.Path(), games, clicks);
        EXPECT_TRUE(read.Ok()) << read.Message().toStdString();
        return clicks;
    }
    TempDir dir;
};

TEST_F(LatestClicks, TheLastGamesComeWholeAcrossManyChunks)
{
    // 300 games of 400 clicks: about 5 MB, the last 20 games over 300 kB back from the end.
    WriteLog(300, 400);
    const std::vector<TGameClicks> read = Latest(20);
    ASSERT_EQ(read.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        // The result is in file order, not newest first: of 300 games, index 0 is game 280 and
        // index 19 is game 299.
        EXPECT_EQ(read[size_t(i)].Finished, ExportedGame(280 + i).FinishedText());
        EXPECT_EQ(read[size_t(i)].Clicks, ExportedClicksOf(280 + i, 400)) << i;
    }
}

TEST_F(LatestClicks, AskingForMoreThanThereAreGivesEveryGame)
{
    WriteLog(3, 10);
    // Asking for exactly 3 and for more than 3 must both take in the first game, whose rows start
    // right after the header.
    for (int asked : {3, 20}) {
        const std::vector<TGameClicks> read = Latest(asked);
        ASSERT_EQ(read.size(), 3u) << asked;
        EXPECT_EQ(read[0].Clicks, ExportedClicksOf(0, 10));
        EXPECT_EQ(read[2].Clicks, ExportedClicksOf(2, 10));
    }
}

TEST_F(LatestClicks, ATornLastRowAndADamagedRowArePassedOver)
{
    QByteArray rows = Rows(ExportedGame(0), ExportedClicksOf(0, 6));
    rows.replace(",1,1,37,5,1,", ",1,1,37,5,7,");  // the second click's hit field damaged
    // Replacing text that is not found changes nothing, and the test would then check an undamaged
    // log. This makes sure the damage was done.
    ASSERT_TRUE(rows.contains(",1,1,37,5,7,"));
    // The stamp takes 25 characters and ",1,1," five more, so the piece has a complete stamp but
    // no time, square or line end. A readable stamp alone must not make a game.
    const QByteArray torn = Rows(ExportedGame(1), ExportedClicksOf(1, 1)).left(30);
    dir.Write("Tazmo.clk", ExportClickHeader + rows + torn);
    const std::vector<TGameClicks> read = Latest(20);
    ASSERT_EQ(read.size(), 1u) << "the torn row of game 1 is no game";
    std::vector<TClick> expected = ExportedClicksOf(0, 6);
    // Only the damaged click is missing; those before and after it stay in the same game.
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(read[0].Clicks, expected);
}

TEST_F(LatestClicks, NoFileOrOnlyItsHeaderOrAPieceOfItIsNoGame)
{
    EXPECT_TRUE(Latest(20).empty());
    // The 12 bytes are "finished,lev": a file holding just the beginning of the header counts as
    // an empty log, not as a foreign file.
    for (const QByteArray &bytes : {ExportClickHeader, ExportClickHeader.left(12), QByteArray()}) {
        dir.Write("Tazmo.clk", bytes);
        EXPECT_TRUE(Latest(20).empty()) << bytes.toStdString();
    }
}

TEST_F(LatestClicks, AFolderOrAForeignFileFailsWithItsName)
{
    dir.Write("Tazmo.clk", "my notes\r\nabout mice\r\n");
    // Starts with one entry so that the empty check below proves the reader clears the result when
    // it fails, instead of leaving old games in it.
    std::vector<TGameClicks> clicks{TGameClicks{}};
    TFileResult read = ReadLatestClicks(dir.Path(), 20, clicks);
    EXPECT_EQ(read.Message(), Log() + " is not a Tazmo click log");
    EXPECT_EQ(read.File(), Log());
    EXPECT_TRUE(clicks.empty());
    // The file has to go first, since a folder cannot be made under a name already taken.
    QFile::remove(Log());
    ASSERT_TRUE(QDir(dir.Path()).mkdir("Tazmo.clk"));
    read = ReadLatestClicks(dir.Path(), 20, clicks);
    EXPECT_EQ(read.Message(), "Cannot open file " + Log());
    EXPECT_TRUE(clicks.empty());
}

// Fixed values, so that two exports of the same games can be compared byte for byte.
const TExportOwner Owner{"Zelvix Tazmo", "1.0", "QuickMouse", QByteArray(32, '\x07'), {}};

// Exports and expects it done; how many games went.
int exported(const QString &folder, const TExportOwner &owner, const QString &target, TExportFormat format,
             qint64 chunkBytes = ExportChunkBytes)
{
    // No real count is -1, so a count the export never set cannot pass for a result.
    int games = -1;
    const TFileResult done = ExportGames(folder, owner, target, format, games, chunkBytes);
    EXPECT_TRUE(done.Ok()) << done.Message().toStdString();
    return games;
}

// Exports and expects it to fail: the failure.
TFileResult refused(const QString &folder, const TExportOwner &owner, const QString &target, TExportFormat format)
{
    // Starting from -1, the check for 0 below shows that a failed export sets the count itself.
    int games = -1;
    const TFileResult done = ExportGames(folder, owner, target, format, games);
    EXPECT_FALSE(done.Ok()) << "exported";
    EXPECT_EQ(games, 0);
    return done;
}

class Export : public ::testing::Test {
protected:
    // Four games in the history; the click log began with the third.
    void SetUp() override
    {
        THistory history(dir.Path());
        for (int g = 0; g < 4; ++g) {
            // Totals 1000 to 1003 tell the games apart. The last game alone has two levels, so
            // that a record with 24 stages is exported too.
            games.push_back(ExportedGame(g, g == 3 ? 2 : 1, 1000 + g));
            EXPECT_TRUE(history.Append(games.back()).Ok());
        }
        // Games 0 and 1 have no rows here, which makes them games played without a click log;
        // games 2 and 3 have 5 and 9 clicks.
        dir.Write("Tazmo.clk", ExportClickHeader + Rows(games[2], ExportedClicksOf(2, 5)) + Rows(games[3], ExportedClicksOf(3, 9)));
    }
    QJsonArray ExportedJson(const QString &name = "games.json")
    {
        exported(dir.Path(), Owner, dir.File(name), TExportFormat::Json);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(dir.Read(name), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        return doc.array();
    }
    TempDir dir;
    std::vector<TGameRecord> games;
};

TEST_F(Export, JsonIsAnArrayOfTheMailsRecordsWithEachGamesClicks)
{
    const QJsonArray array = ExportedJson();
    ASSERT_EQ(array.size(), 4);
    const QByteArray bytes = dir.Read("games.json");
    // Each element is the mail's record byte for byte, so the mail's reader takes it.
    for (int g = 0; g < 4; ++g) {
        // The expected record is built straight from the game and its clicks, without the log, so
        // it also checks that the export matched the right clicks to the game.
        const QByteArray own = ExportReport(games[size_t(g)], g < 2 ? std::vector<TClick>() : ExportedClicksOf(g, g == 2 ? 5 : 9), Owner).ToJson();
        EXPECT_TRUE(bytes.contains(own)) << g;
        const TFileValue<TGameReport> report = TGameReport::FromJson(own);
        ASSERT_TRUE(report.Ok()) << report.Message().toStdString();
        EXPECT_EQ(report->Played, games[size_t(g)]);
        EXPECT_EQ(report->Nickname, "QuickMouse");
        EXPECT_EQ(report->PublicKey, Owner.PublicKey);
        EXPECT_EQ(array[g]["total"].toInt(), 1000 + g);
        EXPECT_EQ(array[g]["finished"].toString(), QString::fromLatin1(games[size_t(g)].FinishedText()));
    }
    EXPECT_TRUE(array[0]["clicks"].toArray().isEmpty()) << "from before the click log";
    EXPECT_TRUE(array[1]["clicks"].toArray().isEmpty());
    EXPECT_EQ(array[2]["clicks"].toArray().size(), 5);
    ASSERT_EQ(array[3]["clicks"].toArray().size(), 9);
    // Click 4 is on the playfield: level 1, stage 1, 3148 ms, square 0, hit 0, and null for both
    // parts of the missing offset.
    EXPECT_EQ(array[3]["clicks"][4].toArray(), QJsonArray({1, 1, 3000 + 4 * 37, 0, 0, QJsonValue(), QJsonValue()}));
    EXPECT_EQ(array[3]["stages"].toArray().size(), 24);
}

TEST_F(Export, AGameExportsTheSameEachTimeAndTwoGamesNeverShareAnIdentifier)
{
    const QJsonArray first = ExportedJson("a.json");
    const QJsonArray second = ExportedJson("b.json");
    EXPECT_EQ(dir.Read("a.json"), dir.Read("b.json"));
    QSet<QString> ids;
    // The set drops duplicates, so a size of 4 means four different identifiers. They must also be
    // repeatable, or the two files above would differ.
    for (const QJsonValue &record : first)
        ids.insert(record["game"].toString());
    EXPECT_EQ(ids.size(), 4);
    EXPECT_EQ(second.size(), 4);
}

TEST_F(Export, TwoGamesOfOneSecondTakeTheirOwnClicksInTurn)
{
    // The first two games have the same stamp, so the stamp alone cannot say whose clicks are
    // whose. The order in the log decides: the first game takes the first entry, the second the
    // next. Counts of 3, 4 and 5 clicks make a swap visible.
    std::vector<TGameRecord> same = {ExportedGame(0), ExportedGame(0), ExportedGame(1)};
    same[1].Total = 5;
    std::vector<TGameClicks> log = {{same[0].FinishedText(), ExportedClicksOf(0, 3)}, {same[1].FinishedText(), ExportedClicksOf(1, 4)},
                                    {same[2].FinishedText(), ExportedClicksOf(2, 5)}};
    const std::vector<TGameReport> reports = ExportReports(same, log, Owner);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].Clicks, ExportedClicksOf(0, 3));
    EXPECT_EQ(reports[1].Clicks, ExportedClicksOf(1, 4));
    EXPECT_EQ(reports[2].Clicks, ExportedClicksOf(2, 5));
}

TEST_F(Export, NoGameIsAnEmptyArray)
{
    // A folder of its own, because the fixture's folder already holds four games.
    TempDir empty;
    exported(empty.Path(), Owner, empty.File("none.json"), TExportFormat::Json);
    EXPECT_EQ(empty.Read("none.json"), "[]\n");
}

TEST_F(Export, CsvIsTheTwoFilesAsTheyAre)
{
    // CSV makes two files from one target name: the history under the name itself and the clicks
    // beside it, with "-clicks" before the extension.
    exported(dir.Path(), Owner, dir.File("mine.csv"), TExportFormat::Csv);
    EXPECT_EQ(dir.Read("mine.csv"), dir.Read("Tazmo.his"));
    EXPECT_EQ(dir.Read("mine-clicks.csv"), dir.Read("Tazmo.clk"));

    // Without a click log yet, the clicks file is its header alone.
    QFile::remove(dir.File("Tazmo.clk"));
    // The extension counts in either case, and the clicks file keeps it as it was typed.
    exported(dir.Path(), Owner, dir.File("again.CSV"), TExportFormat::Csv);
    EXPECT_EQ(dir.Read("again-clicks.CSV"), ExportClickHeader);
}

TEST_F(Export, AnUnreadableClickLogLeavesTheTargetsAsTheyWere)
{
    dir.Write("games.json", "kept");
    dir.Write("games.csv", "kept too");
    // The history is still readable, so for CSV one of the two sources is good. Even so neither
    // target may change: a new history file beside missing clicks would be half an export.
    dir.Write("Tazmo.clk", "not a log\r\n");
    for (TExportFormat format : {TExportFormat::Json, TExportFormat::Csv}) {
        const QString target = dir.File(format == TExportFormat::Json ? "games.json" : "games.csv");
        EXPECT_FALSE(refused(dir.Path(), Owner, target, format).Ok());
    }
    EXPECT_EQ(dir.Read("games.json"), "kept");
    EXPECT_EQ(dir.Read("games.csv"), "kept too");
    EXPECT_FALSE(dir.Exists("games-clicks.csv"));
}

TEST_F(Export, AHistoryThatFailedToReadIsNotExportedAsEmpty)
{
    dir.Write("Tazmo.his", "my notes\r\n");
    THistory history(dir.Path());
    EXPECT_FALSE(history.Load().Ok());
    int games = -1;
    // This overload takes a history that was loaded before. Its failure was already reported by
    // Load, and the export must name it again instead of writing an empty array.
    const TFileResult done = ExportGames(history, dir.Path(), Owner, dir.File("games.json"), TExportFormat::Json, games);
    EXPECT_EQ(done.Message(), dir.File("Tazmo.his") + " is not a Tazmo game history");
    EXPECT_FALSE(dir.Exists("games.json"));
}

TEST_F(Export, ATargetThatCannotBeWrittenFailsWithItsName)
{
    ASSERT_TRUE(QDir(dir.Path()).mkdir("taken.json"));
    EXPECT_EQ(refused(dir.Path(), Owner, dir.File("taken.json"), TExportFormat::Json).Message(),
              "Cannot create file " + dir.File("taken.json"));
}

// Read in pieces down to a few bytes, the log exports exactly as read whole: a piece boundary
// inside a row, a line end or the header changes nothing. A damaged row and a torn last line
// are passed over as the log's own reader does.
TEST_F(Export, AClickLogReadInPiecesExportsAsReadWhole)
{
    QByteArray log = ExportClickHeader + Rows(games[2], ExportedClicksOf(2, 5)) + Rows(games[3], ExportedClicksOf(3, 9));
    // Click 1 of game 2 is at 2000 + 37 ms on square 5; 7 is no hit value, so the row is skipped.
    // The assertion after it makes sure the row was found.
    log.replace(",1,1,2037,5,1,", ",1,1,2037,5,7,");  // the second click of the first game
    ASSERT_TRUE(log.contains(",1,1,2037,5,7,"));
    // Twenty characters end inside the 25-character stamp, and there is no line end.
    dir.Write("Tazmo.clk", log + Rows(ExportedGame(9), ExportedClicksOf(9, 1)).left(20));
    TClickLog whole(dir.Path());
    ASSERT_TRUE(whole.Load().Ok());
    // The layout is a line break after the opening bracket, a comma and line break between
    // records, and a line break before the closing one. The clicks come from the log's own full
    // reading, which serves as the reference.
    const QByteArray expected = [&] {
        QByteArray json = "[";
        const std::vector<TGameReport> reports = ExportReports(games, whole.Games(), Owner);
        for (size_t i = 0; i < reports.size(); ++i)
            json += (i ? ",\n" : "\n") + reports[i].ToJson();
        return json + "\n]\n";
    }();
    // With pieces of one byte a boundary falls between any two bytes, so rows, line ends and the
    // header are all split; the last size is the default.
    for (qint64 piece : {qint64(1), qint64(7), qint64(64), ExportChunkBytes}) {
        EXPECT_EQ(exported(dir.Path(), Owner, dir.File("games.json"), TExportFormat::Json, piece), 4);
        EXPECT_EQ(dir.Read("games.json"), expected) << piece;
        exported(dir.Path(), Owner, dir.File("games.csv"), TExportFormat::Csv, piece);
        EXPECT_EQ(dir.Read("games.csv"), dir.Read("Tazmo.his")) << piece;
        // CSV copies the log as it is, with the damaged row and the torn end that the JSON leaves
        // out.
        EXPECT_EQ(dir.Read("games-clicks.csv"), dir.Read("Tazmo.clk")) << piece;
    }
}

TEST_F(Export, JsonWithoutTheKeyFailsWithTheKeysProblemAndWritesNothing)
{
    TExportOwner keyless = Owner;
    // The JSON records carry the public key, so without one there is nothing valid to write; the
    // owner's KeyProblem becomes the failure message.
    keyless.PublicKey.clear();
    keyless.KeyProblem = "The key file /x/Tazmo.key is damaged";
    dir.Write("games.json", "kept");
    EXPECT_EQ(refused(dir.Path(), keyless, dir.File("games.json"), TExportFormat::Json).Message(), keyless.KeyProblem);
    EXPECT_EQ(dir.Read("games.json"), "kept");
    // CSV names no key: it goes all the same.
    EXPECT_EQ(exported(dir.Path(), keyless, dir.File("games.csv"), TExportFormat::Csv), 4);
}

// What stands at the target's name, or above it, and the reason the export gives.
struct BadTarget {
    const char *name;
    const char *target;  // in the test's folder
    std::function<void(const TempDir &)> make;
    const char *reason;  // %1 the test's folder, without its trailing separator
};

// Export is already a test fixture, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class ExportTarget : public Export, public ::testing::WithParamInterface<BadTarget> {};

TEST_P(ExportTarget, IsRefusedWithTheReasonAndLeftAsItWas)
{
    GetParam().make(dir);
    const QString target = dir.File(GetParam().target);
    // Taken after the obstacle is made, so that it belongs to the state to be kept. Hidden and
    // system entries are listed to show leftover temporary files, pipes and dangling links as
    // well.
    const QStringList before = QDir(dir.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (TExportFormat format : {TExportFormat::Json, TExportFormat::Csv}) {
        const TFileResult done = refused(dir.Path(), Owner, target, format);
        EXPECT_EQ(done.Message(), "Cannot create file " + target);
        // The folder's path ends in a separator and the reasons are written without it, so one
        // character is cut off.
        EXPECT_EQ(done.Reason(), QString::fromLatin1(GetParam().reason).arg(dir.Path().chopped(1)));
    }
    // Nothing new beside it, nothing written through a link.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), before);
    // Exists in the case LinkToAFile alone: the file the link points to must keep its content.
    if (dir.Exists("elsewhere.json")) {
        EXPECT_EQ(dir.Read("elsewhere.json"), "not the export's");
    }
    // Made for the dangling link; a file in this folder would mean that the export had followed
    // the link and created its target.
    if (QFileInfo(dir.File("outside")).isDir()) {
        EXPECT_TRUE(QDir(dir.File("outside")).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ExportTarget,
    testing::Values(
        BadTarget{"MissingFolder", "gone/games.json", [](const TempDir &) {}, "the folder %1/gone does not exist"},
        BadTarget{"FileForAFolder", "notes/games.json", [](const TempDir &d) { d.Write("notes", "x"); },
                  "%1/notes is not a folder"},
        BadTarget{"FolderInTheWay", "games.json", [](const TempDir &d) { ASSERT_TRUE(QDir(d.Path()).mkdir("games.json")); },
                  "it is a folder, not a file"},
        BadTarget{"NamedPipe", "games.json", [](const TempDir &d) {
                      // Opening a pipe for writing can block until somebody reads from it, so the
                      // export has to look at what the target is before opening it.
                      ASSERT_EQ(::mkfifo(QFile::encodeName(d.File("games.json")).constData(), 0600), 0);
                  }, "it is a named pipe, not a file"},
        BadTarget{"LinkToAFile", "games.json", [](const TempDir &d) {
                      d.Write("elsewhere.json", "not the export's");
                      ASSERT_TRUE(QFile::link(d.File("elsewhere.json"), d.File("games.json")));
                  }, "it is a symbolic link, not a file"},
        BadTarget{"LinkToADevice", "games.json", [](const TempDir &d) {
                      // Writing through this link would appear to succeed while the whole export
                      // vanished.
                      ASSERT_TRUE(QFile::link("/dev/null", d.File("games.json")));
                  }, "it is a symbolic link, not a file"},
        BadTarget{"DanglingLink", "games.json", [](const TempDir &d) {
                      ASSERT_TRUE(QDir(d.Path()).mkdir("outside"));
                      ASSERT_TRUE(QFile::link(d.File("outside/new.json"), d.File("games.json")));
                  }, "it is a symbolic link, not a file"}),
    [](const auto &info) { return info.param.name; });

// A write that fails part way (a full disk; here the file size limit, which fails the same
// way) says why and leaves the file that was there.
TEST_F(Export, AWriteThatFailsSaysWhyAndLeavesTheFileThatWasThere)
{
    dir.Write("games.json", "kept");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when the limit is passed. Ignored, the write fails
    // with EFBIG and the export can report it.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Less than the JSON of four games needs. Only the soft limit is lowered, since a process
    // without privileges could not raise the hard one again.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int games = -1;
    const TFileResult done = ExportGames(dir.Path(), Owner, dir.File("games.json"), TExportFormat::Json, games);
    // The texts are kept and the checks wait until limit and signal are restored, because the
    // test's own output may go to a file and would meet the same limit.
    const QString message = done.Message(), reason = done.Reason();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(message, "Stream write error (" + dir.File("games.json") + ")");
    EXPECT_EQ(reason, QString::fromLocal8Bit(std::strerror(EFBIG)));
    EXPECT_EQ(dir.Read("games.json"), "kept");
    // Hidden files are listed too, so a partly written temporary file left behind would show.
    QStringList left = QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden);
    // The plain sort is case-sensitive and puts "Tazmo" before "games", as the expected list has
    // it.
    left.sort();
    EXPECT_EQ(left, QStringList({"Tazmo.clk", "Tazmo.his", "games.json"}));
}

TEST_F(Export, AFileReplacedKeepsItsModeAndANewOneIsPrivate)
{
    dir.Write("shared.json", "old");
    // Set explicitly, so that the process's umask has no say in the mode the old file starts with.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.File("shared.json")).constData(), 0644), 0);
    exported(dir.Path(), Owner, dir.File("shared.json"), TExportFormat::Json);
    exported(dir.Path(), Owner, dir.File("new.json"), TExportFormat::Json);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.File("shared.json")).constData(), &info), 0);
    // The mask leaves out the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(QFile::encodeName(dir.File("new.json")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ExportNames, FormatByExtensionAndTheClicksBeside)
{
    EXPECT_EQ(ExportFormatOf("/a/b.json"), TExportFormat::Json);
    EXPECT_EQ(ExportFormatOf("B.JSON"), TExportFormat::Json);
    EXPECT_EQ(ExportFormatOf("c.csv"), TExportFormat::Csv);
    EXPECT_EQ(ExportFormatOf("c.txt"), std::nullopt);
    // Without a dot the name has no extension, even if it spells a format.
    EXPECT_EQ(ExportFormatOf("json"), std::nullopt);
    EXPECT_EQ(ClicksFileBeside("/x/games.csv"), "/x/games-clicks.csv");
    // The dot belongs to the folder, so the file counts as having no extension and the suffix goes
    // at the end.
    EXPECT_EQ(ClicksFileBeside("/x.d/games"), "/x.d/games-clicks");
    // Only the part after the last dot is the extension.
    EXPECT_EQ(ClicksFileBeside("a.b.csv"), "a.b-clicks.csv");
}
}
