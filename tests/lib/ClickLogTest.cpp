/*
 * Checks the click log file byte for byte and as clicks read back from it. Rows are built from one
 * fixed game, appended to a log in a temporary folder, compared with text spelled out here, and
 * then loaded through a fresh log object so that nothing held in memory can help. Torn and
 * malformed rows must be skipped and counted without losing their neighbours. The parameterised
 * suite puts something that is no click log in the file's place and expects one report, then
 * silence, with the disk unchanged.
 */
#include "ClickLog.h"

#include "Errors.h"
#include "History.h"
#include "QtPrinters.h"
#include "TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {
// A log read whole, or a failed test.
template <class TLog>
const auto &LoadedGames(TLog &log)
{
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. The
    // reference returned points into the log, so the log must outlive it.
    EXPECT_TRUE(log.Load().Ok()) << log.LoadError().toStdString();
    return log.Games();
}

// Spelled out instead of taken from TClickLog::Header, so that a changed header fails the
// comparison.
const QByteArray HeaderLine = "finished,level,stage,ms,square,hit,dx,dy\r\n";

TClick Hit(int level, int stage, int64_t ms, int square, int dx, int dy)
{
    return TClick{level, stage, ms, square, true, dx, dy};
}

// Without dx and dy the offset stays empty, as for a click on square 0.
TClick Miss(int level, int stage, int64_t ms, int square, std::optional<int> dx = {}, std::optional<int> dy = {})
{
    return TClick{level, stage, ms, square, false, dx, dy};
}

// A fixed game: finished 15 December 2026, 09:12:44 at UTC+01:00, three of its clicks.
TGameRecord FixedGame(int minute = 12)
{
    TGameRecord game;
    // The fixed offset of 3600 seconds keeps the written +01:00 independent of the machine's time
    // zone. A different minute gives a different stamp, and so another game.
    game.SetFinished(QDateTime(QDate(2026, 12, 15), QTime(9, minute, 44), QTimeZone(3600)));
    game.Levels = 2;
    game.Total = 4711;
    for (int s = 0; s < TGameRecord::StageCount; ++s)
        game.Times[size_t(s)] = 5000 + s;
    return game;
}

// Covers the row shapes: a hit, a miss with no offset, a miss beside a square, and a time of
// 4294967303 ms, which does not fit in 32 bits.
const std::vector<TClick> FixedClicks = {Hit(1, 1, 412, 5, 0, -1), Miss(1, 1, 530, 0), Miss(1, 1, 611, 3, -27, 30),
                                         Hit(2, 12, 4294967296LL + 7, 2, 3, 0)};
// Hit is written as 1 or 0, and a missing offset as two empty fields, so the second row ends in
// two commas.
const QByteArray FixedRows = "2026-12-15T09:12:44+01:00,1,1,412,5,1,0,-1\r\n"
                             "2026-12-15T09:12:44+01:00,1,1,530,0,0,,\r\n"
                             "2026-12-15T09:12:44+01:00,1,1,611,3,0,-27,30\r\n"
                             "2026-12-15T09:12:44+01:00,2,12,4294967303,2,1,3,0\r\n";

class ClickLog : public ::testing::Test {
protected:
    QByteArray File() const { return dir.Read("Tazmo.clk"); }
    TempDir dir;
};

TEST_F(ClickLog, RowsAreWrittenExactlyAndJoinTheHistoryLine)
{
    const TGameRecord game = FixedGame();
    EXPECT_EQ(TClickLog::Header + "\r\n", HeaderLine);
    EXPECT_EQ(TClickLog::FormatRows(game, FixedClicks), FixedRows);

    THistory history(dir.Path());
    TClickLog log(dir.Path());
    EXPECT_TRUE(history.Append(game).Ok());
    EXPECT_TRUE(log.Append(game, FixedClicks).Ok());
    EXPECT_EQ(File(), HeaderLine + FixedRows);

    // The first field of every row is the history line's first field, byte for byte.
    const QByteArray historyLine = dir.Read("Tazmo.his").split('\n').at(1);
    EXPECT_EQ(game.FinishedText(), historyLine.left(historyLine.indexOf(',')));
    TClickLog again(dir.Path());
    const std::vector<TGameClicks> &games = LoadedGames(again);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].Finished, game.FinishedText());
    EXPECT_EQ(games[0].Clicks, FixedClicks);
    THistory reread(dir.Path());
    const std::vector<TGameRecord> &played = LoadedGames(reread);
    ASSERT_EQ(played.size(), 1u);
    TGameRecord joined;
    // The stamp must also survive parsing: turned back into a time, it equals the finish time read
    // from the history.
    ASSERT_TRUE(joined.SetFinishedText(games[0].Finished));
    EXPECT_EQ(joined.Finished(), played[0].Finished());
}

TEST_F(ClickLog, EachGameIsAppendedWithOneWriteAndReadBackAsItsOwn)
{
    TClickLog log(dir.Path());
    EXPECT_FALSE(dir.Exists("Tazmo.clk")) << "nothing is touched before a game ends";
    EXPECT_TRUE(log.Append(FixedGame(12), FixedClicks).Ok());
    const std::vector<TClick> second = {Hit(1, 1, 90, 5, 1, 1), Hit(1, 1, 180, 4, -1, 2)};
    EXPECT_TRUE(log.Append(FixedGame(40), second).Ok());
    // The header stands once; the second game adds its rows alone.
    EXPECT_EQ(File(), HeaderLine + FixedRows + TClickLog::FormatRows(FixedGame(40), second));
    TClickLog reread(dir.Path());
    const std::vector<TGameClicks> &games = LoadedGames(reread);
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[0].Clicks, FixedClicks);
    EXPECT_EQ(games[1].Finished, "2026-12-15T09:40:44+01:00");
    EXPECT_EQ(games[1].Clicks, second);
}

TEST_F(ClickLog, ATornLastRowIsPassedOverAndClosedBeforeTheNextGame)
{
    // Cut inside the last row's dy: the piece would read as a click with a wrong offset.
    const QByteArray torn = FixedRows.chopped(3);
    // The three bytes cut are the 0 of dy and the line end, so the file stops at "2,1,3,".
    dir.Write("Tazmo.clk", HeaderLine + torn);
    TClickLog log(dir.Path());
    const std::vector<TGameClicks> &games = LoadedGames(log);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].Clicks, std::vector<TClick>(FixedClicks.begin(), FixedClicks.end() - 1));
    EXPECT_EQ(log.Skipped(), 1);

    const std::vector<TClick> next = {Hit(1, 1, 77, 5, 0, 0)};
    EXPECT_TRUE(log.Append(FixedGame(50), next).Ok());
    // The "~" and line end turn the piece into a finished line that is still no valid row. Without
    // them the next game's first row would be glued to it and lost too.
    EXPECT_EQ(File(), HeaderLine + torn + "~\r\n" + TClickLog::FormatRows(FixedGame(50), next));
    TClickLog later(dir.Path());
    ASSERT_EQ(LoadedGames(later).size(), 2u);
    EXPECT_EQ(LoadedGames(later)[1].Clicks, next);
    // Load has run twice on this object by now; the count is of one reading, not a running sum.
    EXPECT_EQ(later.Skipped(), 1);
}

TEST_F(ClickLog, RowsThatAreNoClickArePassedOver)
{
    const QByteArray stamp = "2026-12-15T09:12:44+01:00";
    // In order: level 3, stage 13, negative time, square 6, a hit on square 0, an offset on square
    // 0, a hit with no offset, hit value 2, a tenth comma-separated field too many by one, and
    // month 13.
    const QByteArray bad[] = {stamp + ",3,1,10,5,1,0,0",   stamp + ",1,13,10,5,1,0,0", stamp + ",1,1,-4,5,1,0,0",
                              stamp + ",1,1,10,6,1,0,0",   stamp + ",1,1,10,0,1,,",    stamp + ",1,1,10,0,0,1,1",
                              stamp + ",1,1,10,5,1,,",     stamp + ",1,1,10,5,2,0,0",  stamp + ",1,1,10,5,1,0,0,",
                              "2026-13-15T09:12:44+01:00,1,1,10,5,1,0,0"};
    QByteArray file = HeaderLine;
    for (const QByteArray &row : bad)
        file += row + "\r\n";
    // Most bad rows carry the good rows' stamp, so the good ones must still come out as a single
    // game.
    dir.Write("Tazmo.clk", file + FixedRows);
    TClickLog log(dir.Path());
    ASSERT_EQ(LoadedGames(log).size(), 1u);
    EXPECT_EQ(LoadedGames(log)[0].Clicks, FixedClicks);
    EXPECT_EQ(log.Skipped(), int(std::size(bad)));
}

struct UnreadableCase {
    const char *name;
    std::function<void(const TempDir &)> make;
    const char *message;  // %1 stands for the file name
    // Chooses which call meets the bad file first, Load or Append; either must report it.
    bool readFirst;
};

class UnreadableClickLog : public ::testing::TestWithParam<UnreadableCase> {
protected:
    TempDir dir;
};

TEST_P(UnreadableClickLog, IsReportedOnceAndNeverWritten)
{
    const UnreadableCase &c = GetParam();
    c.make(dir);
    // A folder has no bytes to compare, so a marker stands for it; a file put in its place would
    // still show.
    const auto snapshot = [&] {
        return QFileInfo(dir.File("Tazmo.clk")).isDir() ? QByteArray("<folder>") : dir.Read("Tazmo.clk");
    };
    const QByteArray before = snapshot();
    TClickLog log(dir.Path());
    const TFileResult first = c.readFirst ? log.Load() : log.Append(FixedGame(), FixedClicks);
    EXPECT_FALSE(first.Ok());
    EXPECT_EQ(first.Message(), QString::fromLatin1(c.message).arg(dir.File("Tazmo.clk")));
    EXPECT_EQ(first.File(), dir.File("Tazmo.clk"));
    EXPECT_TRUE(log.Failed());
    // Ok here means only that there is nothing new to tell. The lasting state is in Failed(), and
    // the snapshot below shows that the second Append wrote nothing.
    EXPECT_TRUE(log.Load().Ok()) << "told once";
    EXPECT_TRUE(log.Append(FixedGame(), FixedClicks).Ok()) << "told once";
    EXPECT_TRUE(log.Games().empty());
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableClickLog,
    ::testing::Values(
        UnreadableCase{"FolderInItsPlaceAppended", [](const TempDir &d) { QDir(d.Path()).mkdir("Tazmo.clk"); },
                       "Cannot open file %1", false},
        UnreadableCase{"HistoryInItsPlaceRead",
                       [](const TempDir &d) { d.Write("Tazmo.clk", THistory::Header + "\r\n"); },
                       "%1 is not a Tazmo click log", true},
        UnreadableCase{"HistoryInItsPlaceAppended",
                       [](const TempDir &d) { d.Write("Tazmo.clk", THistory::Header + "\r\n"); },
                       "%1 is not a Tazmo click log", false}),
    [](const auto &info) { return std::string(info.param.name); });
}
