/*
 * Checks the history file from single lines up to whole files. First come the fixed header, the
 * exact text of a game and its reading back, and lines that must be refused. Then THistory objects
 * append to and read a file in a temporary folder, where a second object often reads what the
 * first wrote, so that the result comes from the file and not from memory. Torn, damaged and
 * cut-short content must cost no good game, and a file that is no history must be reported once
 * and left unwritten.
 */
#include "History.h"

#include "Errors.h"
#include "QtPrinters.h"
#include "TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {
// The games of a history read now, which must read without a problem.
const std::vector<TGameRecord> &LoadedHistoryGames(THistory &history)
{
    // Load is called even when the history was read before, so a test can also see that a second
    // Load does not double the games appended since. EXPECT is used because ASSERT cannot stand in
    // a function that returns a value.
    EXPECT_TRUE(history.Load().Ok());
    return history.Games();
}

// Spelled out and not taken from THistory::Header, so a change to that constant fails here:
// existing files start with this very line. Three fields and 24 stage times make 27 columns.
const QByteArray HistoryHeaderLine =
    "finished,levels,total,t1,t2,t3,t4,t5,t6,t7,t8,t9,t10,t11,t12,"
    "t13,t14,t15,t16,t17,t18,t19,t20,t21,t22,t23,t24\r\n";

// A game finished at the given local time and offset, its stage times counting up from `first`.
TGameRecord HistoryGame(QDateTime finished, int levels, int32_t total, int32_t first = 7000)
{
    TGameRecord game;
    game.SetFinished(finished);
    game.Levels = levels;
    game.Total = total;
    // Steps of 11 give each stage a different time, so a swapped or shifted field shows. From
    // 7000, level 1 ends at 7000 + 11 * 11 = 7121.
    for (int s = 0; s < levels * TGameRecord::StagesPerLevel; ++s)
        game.Times[size_t(s)] = first + 11 * s;
    return game;
}

QDateTime At(int day, int hour, int minute, int second, int offsetSecs)
{
    // The offset is fixed in seconds, so results do not depend on the machine's zone: 3600 is
    // written +01:00, and -12600 is written -03:30.
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second), QTimeZone(offsetSecs));
}

TEST(HistoryFile, HeaderIsTheFixedFirstLine)
{
    // Header itself holds no line end, so whoever writes the file must add "\r\n".
    EXPECT_EQ(THistory::Header + "\r\n", HistoryHeaderLine);
}

struct LineCase {
    const char *name;
    TGameRecord game;
    QByteArray line;
};

class HistoryLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(HistoryLine, IsWrittenExactlyAndReadsBackTheSame)
{
    const LineCase &c = GetParam();
    EXPECT_EQ(THistory::FormatLine(c.game), c.line);
    QByteArray bare = c.line;
    // FormatLine ends its line with "\r\n", while ParseLine takes the line without it.
    bare.chop(2);
    const std::optional<TGameRecord> read = THistory::ParseLine(bare);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, c.game);
    EXPECT_EQ(read->Finished(), c.game.Finished());
    // Two QDateTime values are equal when they mean the same instant, so a lost offset would pass
    // the check above and needs its own.
    EXPECT_EQ(read->Finished().offsetFromUtc(), c.game.OffsetSecs);
}

INSTANTIATE_TEST_SUITE_P(
    Games, HistoryLine,
    ::testing::Values(
        LineCase{"LevelOneOnly", HistoryGame(At(15, 9, 12, 44, 3600), 1, 1520),
                 "2026-12-15T09:12:44+01:00,1,1520,7000,7011,7022,7033,7044,7055,7066,7077,7088,7099,7110,7121,"
                 ",,,,,,,,,,,\r\n"},
        LineCase{"BothLevelsWestOfUtcNegativeTotal", HistoryGame(At(1, 23, 5, 9, -12600), 2, -40, 900),
                 "2026-12-01T23:05:09-03:30,2,-40,900,911,922,933,944,955,966,977,988,999,1010,1021,"
                 "1032,1043,1054,1065,1076,1087,1098,1109,1120,1131,1142,1153\r\n"},
        LineCase{"AtUtc", HistoryGame(At(31, 0, 0, 0, 0), 1, 0, 0),
                 "2026-12-31T00:00:00+00:00,1,0,0,11,22,33,44,55,66,77,88,99,110,121,,,,,,,,,,,,\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HistoryFile, FinishTakesTheClocksLocalReadingWithTheSystemsOffset)
{
    SYSTEMTIME local;
    local.wYear = 2026;
    local.wMonth = 12;
    local.wDay = 15;
    local.wHour = 9;
    local.wMinute = 12;
    local.wSecond = 44;
    // The file holds whole seconds, so these milliseconds must be dropped and not rounded up to
    // 45.
    local.wMilliseconds = 987;
    TGameRecord game;
    game.SetFinished(local);
    // Without a zone given, QDateTime uses the system's own, so the expected offset is right on a
    // machine in any zone.
    const QDateTime system(QDate(2026, 12, 15), QTime(9, 12, 44));
    EXPECT_EQ(game.OffsetSecs, system.offsetFromUtc());
    // The first 19 characters are the date and time. The offset after them depends on the machine
    // and is compared above.
    EXPECT_EQ(game.Finished().toString(Qt::ISODate).left(19), "2026-12-15T09:12:44");
    EXPECT_EQ(game.Finished().toSecsSinceEpoch(), system.toSecsSinceEpoch());
}

struct BadLine {
    const char *name;
    QByteArray line;
};

class DamagedLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(DamagedLine, IsNoGame)
{
    EXPECT_FALSE(THistory::ParseLine(GetParam().line).has_value());
}

// A valid line without its end: twelve level 1 times, then twelve empty fields for level 2. Many
// of the damaged lines are made from it by a small change, so each replaced text must occur in it
// just once. Its first 40 characters end after the fourth time, and 2147483648 is one more than a
// 32-bit total can hold.
const QByteArray GoodLevel1 = "2026-12-15T09:12:44+01:00,1,1520,1,2,3,4,5,6,7,8,9,10,11,12,,,,,,,,,,,,";

INSTANTIATE_TEST_SUITE_P(
    Lines, DamagedLine,
    ::testing::Values(
        BadLine{"Empty", ""},
        BadLine{"CutInTheDate", "2026-12-15T09:1"},
        BadLine{"CutInTheTimes", "2026-12-15T09:12:44+01:00,1,1520,1,2,3,4"},
        BadLine{"OneFieldShort", GoodLevel1.chopped(1)},
        BadLine{"OneFieldTooMany", GoodLevel1 + ","},
        BadLine{"TornLineClosedWithTheMark", GoodLevel1.left(40) + "~"},
        BadLine{"NoDate", QByteArray(GoodLevel1).replace("2026-12-15", "2026-13-15")},
        BadLine{"NoOffset", QByteArray(GoodLevel1).replace("+01:00", "")},
        BadLine{"LevelThree", QByteArray(GoodLevel1).replace(",1,1520", ",3,1520")},
        BadLine{"TotalNotANumber", QByteArray(GoodLevel1).replace("1520", "15x0")},
        BadLine{"TotalBeyond32Bits", QByteArray(GoodLevel1).replace("1520", "2147483648")},
        BadLine{"NegativeTime", QByteArray(GoodLevel1).replace(",4,", ",-4,")},
        BadLine{"LevelOneStageMissing", QByteArray(GoodLevel1).replace(",4,", ",,")},
        BadLine{"LevelTwoTimeInALevelOneGame", GoodLevel1.chopped(1) + "5"},
        BadLine{"LevelTwoStageMissing",
                "2026-12-15T09:12:44+01:00,2,1520,1,2,3,4,5,6,7,8,9,10,11,12,1,2,3,4,5,6,7,8,9,10,11,"}),
    [](const auto &info) { return std::string(info.param.name); });

// Gives each test an empty folder and two games that differ in levels, total and times, so a
// mix-up of the two cannot pass.
class History : public ::testing::Test {
protected:
    // Reads the file anew at each call, so the checks see what is on disk at that moment.
    QByteArray File() const { return dir.Read("Tazmo.his"); }
    TempDir dir;
    const TGameRecord first = HistoryGame(At(15, 9, 12, 44, 3600), 1, 1520);
    const TGameRecord second = HistoryGame(At(15, 9, 20, 1, 3600), 2, 2210, 6000);
};

TEST_F(History, TheFirstGameCreatesTheFileWithItsHeader)
{
    THistory history(dir.Path());
    EXPECT_EQ(history.FileName(), dir.File("Tazmo.his"));
    EXPECT_TRUE(history.Append(first).Ok());
    EXPECT_EQ(File(), HistoryHeaderLine + THistory::FormatLine(first));
}

TEST_F(History, EachGameIsAppendedAsOneMoreLine)
{
    THistory history(dir.Path());
    EXPECT_TRUE(history.Append(first).Ok());
    EXPECT_TRUE(history.Append(second).Ok());
    EXPECT_EQ(File(), HistoryHeaderLine + THistory::FormatLine(first) + THistory::FormatLine(second));

    // A new object has no games in memory, so these must come from the file, in the order they
    // were appended.
    THistory later(dir.Path());
    EXPECT_EQ(LoadedHistoryGames(later), std::vector<TGameRecord>({first, second}));
    EXPECT_EQ(later.Skipped(), 0);
}

TEST_F(History, NothingIsReadUntilAsked)
{
    dir.Write("Tazmo.his", HistoryHeaderLine + THistory::FormatLine(first));
    THistory history(dir.Path());
    EXPECT_FALSE(history.Loaded());
    EXPECT_TRUE(history.Games().empty());
    // Append must work on a history not yet read without loading it. The Load that follows then
    // finds both games in the file, the appended one only once.
    EXPECT_TRUE(history.Append(second).Ok());
    EXPECT_FALSE(history.Loaded());
    EXPECT_EQ(LoadedHistoryGames(history), std::vector<TGameRecord>({first, second}));
}

TEST_F(History, GamesAppendedAfterReadingAreKeptInMemoryToo)
{
    THistory history(dir.Path());
    EXPECT_TRUE(LoadedHistoryGames(history).empty());
    // A missing file is an empty history, not a failure, so the first Append may still create it.
    EXPECT_FALSE(history.Failed());
    EXPECT_FALSE(dir.Exists("Tazmo.his")) << "reading a missing history creates nothing";
    EXPECT_TRUE(history.Append(first).Ok());
    // Load is asked again after the Append, and the game must be there once, not once from memory
    // and once from the file.
    EXPECT_EQ(LoadedHistoryGames(history), std::vector<TGameRecord>({first}));
}

TEST_F(History, LinesEndingInLfAloneReadAsWell)
{
    QByteArray bytes = HistoryHeaderLine + THistory::FormatLine(first) + THistory::FormatLine(second);
    // This changes the header's line end too, so the header must also be recognised with "\n"
    // alone.
    bytes.replace("\r\n", "\n");
    dir.Write("Tazmo.his", bytes);
    THistory history(dir.Path());
    EXPECT_EQ(LoadedHistoryGames(history), std::vector<TGameRecord>({first, second}));
}

TEST_F(History, ATornLastLineIsPassedOverAndNeverJoinsTheNextGame)
{
    const QByteArray whole = THistory::FormatLine(first);
    // Cut inside the last time: the piece would parse as a game with a wrong stage time.
    const QByteArray torn = THistory::FormatLine(second).chopped(4);
    // The last time is 6253, and four bytes off take "53\r\n", so the piece ends in 62 and parses
    // as a stage time of 62 ms. ParseLine cannot tell, so the reader must go by the missing line
    // end.
    ASSERT_TRUE(THistory::ParseLine(torn).has_value()) << "the piece must look like a game to prove the point";
    dir.Write("Tazmo.his", HistoryHeaderLine + whole + torn);

    THistory history(dir.Path());
    EXPECT_EQ(LoadedHistoryGames(history), std::vector<TGameRecord>({first}));
    EXPECT_EQ(history.Skipped(), 1);

    const TGameRecord third = HistoryGame(At(16, 8, 0, 0, 3600), 1, 999);
    EXPECT_TRUE(history.Append(third).Ok());
    // The mark turns the last field into "62~", which is no number. Closed with "\r\n" alone, the
    // piece would read back as a whole game with a wrong time.
    EXPECT_EQ(File(), HistoryHeaderLine + whole + torn + "~\r\n" + THistory::FormatLine(third));

    THistory later(dir.Path());
    // A new object must still pass over the piece, now that it is a closed line and only the mark
    // gives it away.
    EXPECT_EQ(LoadedHistoryGames(later), std::vector<TGameRecord>({first, third}));
    EXPECT_EQ(later.Skipped(), 1);
}

TEST_F(History, AHeaderCutShortHoldsNoGameAndIsWrittenAfresh)
{
    // The 30 bytes are a true start of the header, which sets this case apart from a file with
    // another first line. No game can follow an unfinished header, so writing it afresh loses
    // nothing.
    dir.Write("Tazmo.his", HistoryHeaderLine.left(30));
    THistory history(dir.Path());
    EXPECT_TRUE(LoadedHistoryGames(history).empty());
    EXPECT_FALSE(history.Failed());
    EXPECT_TRUE(history.Append(first).Ok());
    EXPECT_EQ(File(), HistoryHeaderLine + THistory::FormatLine(first));
}

TEST_F(History, DamagedLinesInsideAreCountedAndPassedOver)
{
    dir.Write("Tazmo.his", HistoryHeaderLine + THistory::FormatLine(first) + "rubbish\r\n\r\n" + THistory::FormatLine(second));
    THistory history(dir.Path());
    EXPECT_EQ(LoadedHistoryGames(history), std::vector<TGameRecord>({first, second}));
    // The empty line counts as damaged as well as the rubbish, hence 2.
    EXPECT_EQ(history.Skipped(), 2);
}

struct UnreadableHistoryCase {
    const char *name;
    std::function<void(const TempDir &)> make;
    const char *message;  // %1 stands for the file name
    bool readFirst;       // the first contact is a read (else an append)
};

// Each case puts something in place of the history that THistory must not take for its own.
class UnreadableHistory : public ::testing::TestWithParam<UnreadableHistoryCase> {
protected:
    TempDir dir;
};

// A folder has no bytes to read, so a fixed text stands for it, and its replacement by a file
// would still show as a difference.
QByteArray Snapshot(const TempDir &dir)
{
    const QFileInfo info(dir.File("Tazmo.his"));
    return info.isDir() ? QByteArray("<folder>") : dir.Read("Tazmo.his");
}

TEST_P(UnreadableHistory, IsReportedOnceAndNeverWritten)
{
    const UnreadableHistoryCase &c = GetParam();
    c.make(dir);
    const QByteArray before = Snapshot(dir);
    const QString expected = QString::fromLatin1(c.message).arg(dir.File("Tazmo.his"));
    const TGameRecord game = HistoryGame(At(15, 9, 12, 44, 3600), 1, 1520);

    THistory history(dir.Path());
    // Whichever call touches the file first must give the report, so the read and the append each
    // need their own check of what is there.
    const TFileResult first = c.readFirst ? history.Load() : history.Append(game);
    EXPECT_EQ(first.Message(), expected);
    EXPECT_EQ(first.File(), dir.File("Tazmo.his"));
    EXPECT_TRUE(history.Failed());
    // The message stays available here after its one report, also when an Append was what met the
    // problem.
    EXPECT_EQ(history.LoadError(), expected);
    // From now on quiet: no second report, no write.
    EXPECT_TRUE(history.Load().Ok());
    // The Load above gives Ok though nothing was read: after the first report Ok means only that
    // there is nothing new to tell, and Failed() has to be asked about the state.
    EXPECT_TRUE(history.Games().empty());
    EXPECT_TRUE(history.Append(game).Ok());
    EXPECT_TRUE(history.Append(game).Ok());
    // Two more games were handed over since the failure, and neither may have reached the file.
    EXPECT_EQ(Snapshot(dir), before);
}

// Its first line is not the start of a header, so it must not be treated as a header cut short and
// written over.
const QByteArray Scores = "1520\r\n880\r\n";

// Each kind of file comes twice, met first by a read and then by an append. The changed header
// differs from the true one in a single character and keeps its length, so the whole line has to
// be compared.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableHistory,
    ::testing::Values(
        UnreadableHistoryCase{"FolderInItsPlaceRead", [](const TempDir &d) { QDir(d.Path()).mkdir("Tazmo.his"); },
                       "Cannot open file %1", true},
        UnreadableHistoryCase{"FolderInItsPlaceAppended", [](const TempDir &d) { QDir(d.Path()).mkdir("Tazmo.his"); },
                       "Cannot open file %1", false},
        UnreadableHistoryCase{"AnotherFileRead", [](const TempDir &d) { d.Write("Tazmo.his", Scores); },
                       "%1 is not a Tazmo game history", true},
        UnreadableHistoryCase{"AnotherFileAppended", [](const TempDir &d) { d.Write("Tazmo.his", Scores); },
                       "%1 is not a Tazmo game history", false},
        UnreadableHistoryCase{"HeaderChangedRead",
                       [](const TempDir &d) { d.Write("Tazmo.his", QByteArray(HistoryHeaderLine).replace("t24", "t25")); },
                       "%1 is not a Tazmo game history", true},
        UnreadableHistoryCase{"HeaderChangedAppended",
                       [](const TempDir &d) { d.Write("Tazmo.his", QByteArray(HistoryHeaderLine).replace("t24", "t25")); },
                       "%1 is not a Tazmo game history", false}),
    [](const auto &info) { return std::string(info.param.name); });
}
