// The top-10 score table: where AddScore files a total, how it reads hand-made entries, and
// what happens to "Tazmo.sco" when it cannot be read or written.
#include "RecordsTestSupport.h"
#include "Scores.h"
#include "TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
QStringList descending(int from, int to, int step)
{
    QStringList list;
    for (int v = from; v >= to; v -= step)
        list << QString::number(v);
    return list;
}

void fill(TScores &scores, const QStringList &entries)
{
    for (const QString &entry : entries)
        scores.List.Add(entry);
}

struct AddCase {
    const char *name;
    QStringList before;
    int32_t newScore;
    QStringList after;  // the table afterwards; unchanged when error is set
    QString error;
};

QStringList with(QStringList list, int index, const QString &entry)
{
    list.insert(index, entry);
    return list;
}

QStringList without(QStringList list, int index)
{
    list.removeAt(index);
    return list;
}

const QStringList FullTable = descending(1000, 100, 100);
const QStringList TwelveEntries = descending(1200, 100, 100);

const AddCase AddCases[] = {
    {"EqualRanksAfterEqual", {"500", "300"}, 300, {"500", "300", "300"}, {}},
    {"BestGoesFirst", {"500", "300"}, 501, {"501", "500", "300"}, {}},
    {"FullTableIgnoresItsLowest", FullTable, 100, FullTable, {}},
    {"FullTableIgnoresBelowLowest", FullTable, -5, FullTable, {}},
    {"FullTableTakesOneAboveLowest", FullTable, 101, with(without(FullTable, 9), 9, "101"), {}},
    {"FullTableDropsOnlyTheEleventh", FullTable, 2000, with(without(FullTable, 9), 0, "2000"), {}},
    {"NumbersNotTextThousand", {"999"}, 1000, {"1000", "999"}, {}},
    {"NumbersNotTextNineHundred", {"1000"}, 999, {"1000", "999"}, {}},
    {"NegativeBelowZero", {"0"}, -50, {"0", "-50"}, {}},
    {"ZeroAboveNegative", {"-50"}, 0, {"0", "-50"}, {}},
    {"EmptyTableTakesAny", {}, -7, {"-7"}, {}},
    {"AppendedWhenFewerThanTen", {"500", "400", "400"}, 100, {"500", "400", "400", "100"}, {}},
    {"TwelveKeepTwelve", TwelveEntries, 650, with(without(TwelveEntries, 9), 6, "650"), {}},
    {"TwelveNoAppend", TwelveEntries, 50, TwelveEntries, {}},
    {"EmptyLineNeverReached", {"500", "", "200"}, 600, {"600", "500", "", "200"}, {}},
    {"EmptyLineReached", {"500", "", "200"}, 400, {"500", "", "200"}, "'' is not a valid integer value"},
    {"JunkAfterInsertPointIsIgnored", {"500", "junk"}, 600, {"600", "500", "junk"}, {}},
    {"JunkBeforeInsertPointFails", {"junk", "500"}, 600, {"junk", "500"}, "'junk' is not a valid integer value"},
};

class AddScoreTest : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddScoreTest, FilesTheScoreInItsPlace)
{
    const AddCase &c = GetParam();
    TempDir dir;
    TScores scores(dir.Path());
    fill(scores, c.before);
    EXPECT_EQ(FailureOf([&] { scores.AddScore(c.newScore); }), c.error);
    EXPECT_EQ(scores.List.Strings(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, AddScoreTest, ::testing::ValuesIn(AddCases),
                         [](const auto &info) { return std::string(info.param.name); });

// How a stored entry converts decides where a new score goes: before it when the entry's
// value is lower, after it when not, nowhere when the entry is no integer.
struct EntryCase {
    const char *name;
    const char *entry;
    int32_t newScore;
    enum { Before, After, NoInteger } outcome;
};

const EntryCase EntryCases[] = {
    {"LeadingBlanksBelow", "  100", 150, EntryCase::Before},
    {"LeadingBlanksAbove", "  100", 50, EntryCase::After},
    {"PlusSign", "+100", 101, EntryCase::Before},
    {"PlusSignEqual", "+100", 100, EntryCase::After},
    {"MinusSign", "-100", -99, EntryCase::Before},
    {"MinusSignAbove", "-100", -101, EntryCase::After},
    {"BlanksThenSign", "  -5", 0, EntryCase::Before},
    {"DollarHex", "$FF", 256, EntryCase::Before},
    {"DollarHexEqual", "$ff", 255, EntryCase::After},
    {"ZeroXHex", "0x10", 17, EntryCase::Before},
    {"ZeroXHexAbove", "0x10", 15, EntryCase::After},
    {"LeadingZeros", "007", 8, EntryCase::Before},
    {"Int32Max", "2147483647", INT32_MAX, EntryCase::After},
    {"Int32Min", "-2147483648", INT32_MIN + 1, EntryCase::Before},
    {"HexInt32Max", "$7FFFFFFF", INT32_MAX, EntryCase::After},
    {"AboveInt32", "2147483648", 0, EntryCase::NoInteger},
    {"BelowInt32", "-2147483649", 0, EntryCase::NoInteger},
    {"HexAboveInt32", "$80000000", 0, EntryCase::NoInteger},
    {"HugeNumber", "99999999999999999999", 0, EntryCase::NoInteger},
    {"TrailingBlank", "100 ", 0, EntryCase::NoInteger},
    {"OnlyBlanks", "   ", 0, EntryCase::NoInteger},
    {"SignBeforeHex", "-$10", 0, EntryCase::NoInteger},
    {"SignBeforeZeroX", "+0x10", 0, EntryCase::NoInteger},
    {"DollarAlone", "$", 0, EntryCase::NoInteger},
    {"ZeroXAlone", "0x", 0, EntryCase::NoInteger},
    {"SignAlone", "-", 0, EntryCase::NoInteger},
    {"HexDigitsWithoutPrefix", "1F", 0, EntryCase::NoInteger},
    {"Exponent", "1e3", 0, EntryCase::NoInteger},
    {"DecimalPoint", "10.5", 0, EntryCase::NoInteger},
    {"Separator", "1,000", 0, EntryCase::NoInteger},
    {"BlankAfterSign", "- 5", 0, EntryCase::NoInteger},
};

class EntryConversionTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryConversionTest, DecidesWhereTheScoreGoes)
{
    const EntryCase &c = GetParam();
    TempDir dir;
    TScores scores(dir.Path());
    scores.List.Add(c.entry);
    const QString failure = FailureOf([&] { scores.AddScore(c.newScore); });
    const QString entry = QString::fromLatin1(c.entry);
    const QString added = QString::number(c.newScore);
    switch (c.outcome) {
    case EntryCase::Before:
        EXPECT_EQ(failure, QString());
        EXPECT_EQ(scores.List.Strings(), QStringList({added, entry}));
        break;
    case EntryCase::After:
        EXPECT_EQ(failure, QString());
        EXPECT_EQ(scores.List.Strings(), QStringList({entry, added}));
        break;
    case EntryCase::NoInteger:
        EXPECT_EQ(failure, QStringLiteral("'%1' is not a valid integer value").arg(entry));
        EXPECT_EQ(scores.List.Strings(), QStringList({entry}));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EntryConversionTest, ::testing::ValuesIn(EntryCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ScoreTable, NewEntriesAreDecimalTextWithoutPlusOrPadding)
{
    TempDir dir;
    TScores scores(dir.Path());
    for (int32_t score : {0, -1, INT32_MIN, INT32_MAX, 42})
        scores.AddScore(score);
    EXPECT_EQ(scores.List.Strings(),
              QStringList({"2147483647", "42", "0", "-1", "-2147483648"}));
}

TEST(ScoreTable, HandMadeTwelveLineFileStaysTwelveThroughARun)
{
    TempDir dir;
    QByteArray file;
    for (const QString &entry : TwelveEntries)
        file += entry.toLatin1() + "\r\n";
    dir.Write("Tazmo.sco", file);
    {
        TScores scores(dir.Path());
        ASSERT_EQ(scores.List.Strings(), TwelveEntries);
        scores.AddScore(1150);
        scores.AddScore(10);
        EXPECT_EQ(scores.List.Count(), 12);
    }
    TScores nextRun(dir.Path());
    EXPECT_EQ(nextRun.List.Strings(), with(without(TwelveEntries, 9), 1, "1150"));
}

TEST(ScoreTable, NothingIsWrittenBeforeTheEnd)
{
    TempDir dir;
    dir.Write("Tazmo.sco", "500\n");
    {
        TScores scores(dir.Path());
        scores.AddScore(900);
        EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("500\n"));
    }
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("900\r\n500\r\n"));
}

TEST(ScoreTable, ExplicitSaveWritesOnceAndTheEndWritesNothingMore)
{
    TempDir dir;
    {
        TScores scores(dir.Path());
        scores.AddScore(900);
        EXPECT_TRUE(scores.Save().Ok());
        EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("900\r\n"));
        scores.AddScore(950);
    }
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("900\r\n"));
}

TEST(ScoreTable, UnreadableFileIsReportedAndNeverOverwritten)
{
    TempDir dir;
    const QStringList folders = FoldersWithUnreadable(dir, "Tazmo.sco");
    ASSERT_FALSE(folders.isEmpty());
    for (const QString &folder : folders) {
        const QString fileName = folder + "Tazmo.sco";
        const QFileInfo before(fileName);
        {
            TScores scores(folder);
            EXPECT_EQ(scores.Loaded().Message(), QStringLiteral("Cannot open file %1").arg(fileName));
            EXPECT_EQ(scores.List.Count(), 0);
            scores.AddScore(100);
            EXPECT_EQ(FailureOf([&] { return scores.Save(); }), QString());
        }
        const QFileInfo after(fileName);
        EXPECT_EQ(after.isDir(), before.isDir()) << fileName.toStdString();
        EXPECT_EQ(after.isSymLink(), before.isSymLink()) << fileName.toStdString();
    }
}

// Each way the replacement can fail, with the old file in place where there can be one.
TEST(ScoreTable, FailedWriteKeepsTheOldFile)
{
    TempDir dir;
    const QByteArray old = "500\r\n300\r\n";
    dir.Write("Tazmo.sco", old);
    TScores scores(dir.Path());
    for (int i = 0; i < 10; ++i)
        scores.AddScore(1000000 + i);
    QString failure;
    {
        FileSizeLimit limit(8);
        failure = FailureOf([&] { return scores.Save(); });
    }
    EXPECT_EQ(failure, QStringLiteral("Stream write error (%1)").arg(dir.File("Tazmo.sco")));
    EXPECT_EQ(dir.Read("Tazmo.sco"), old);
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden), QStringList({"Tazmo.sco"}))
        << "the temporary file was left behind";
}

TEST(ScoreTable, FolderThatDoesNotExistCannotBeCreated)
{
    TempDir dir;
    const QString missing = dir.Path() + "no/such/folder/";
    TScores scores(missing);
    scores.AddScore(10);
    EXPECT_EQ(FailureOf([&] { return scores.Save(); }),
              QStringLiteral("Cannot create file %1").arg(missing + "Tazmo.sco"));
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(ScoreTable, DestructionDropsAWriteFailure)
{
    TempDir dir;
    const QString missing = dir.Path() + "gone/";
    EXPECT_NO_THROW({
        TScores scores(missing);
        scores.AddScore(10);
    });
}
}
