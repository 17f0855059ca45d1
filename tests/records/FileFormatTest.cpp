// The two data files as bytes: how the score table and the player record read line files
// written by any editor, and exactly what they write back.
#include "RecordsTestSupport.h"
#include "Scores.h"
#include "TempDir.h"
#include "UserInfo_Class.h"

#include <gtest/gtest.h>

namespace {
struct LoadCase {
    const char *name;
    QByteArray bytes;
    QStringList lines;
};

// The size is passed because a QByteArray built from a bare pointer stops at the first NUL. In the
// 17-byte case, 9 bytes run up to and including the NUL and 8 follow. The literals are split after
// \0 so that the digits behind it are not read as part of the octal escape.
QByteArray bytesOf(const char *text, int size)
{
    return QByteArray(text, size);
}

// CR LF, a lone CR and a lone LF each end a line, and CR LF counts once. In "500\r\r\n200" the
// first CR ends 500, the CR LF ends an empty line, and 200 needs no end. A line end at the close
// of the file adds no empty entry, and nothing after a NUL is read.
const LoadCase LoadCases[] = {
    {"CrLf", "1520\r\n880\r\n", {"1520", "880"}},
    {"LoneCr", "1520\r880\r", {"1520", "880"}},
    {"LoneLf", "1520\n880\n", {"1520", "880"}},
    {"MixedEnds", "1\r2\n3\r\n4", {"1", "2", "3", "4"}},
    {"LastLineWithoutEnd", "1520\r\n880", {"1520", "880"}},
    {"EmptyLineInside", "500\r\n\r\n200\r\n", {"500", "", "200"}},
    {"CrThenCrLfIsTwoEnds", "500\r\r\n200", {"500", "", "200"}},
    {"LfThenCrIsTwoEnds", "\n\r", {"", ""}},
    {"OnlyOneLineEnd", "\r\n", {""}},
    {"BlanksKept", "  12 \r\n\tx\r\n", {"  12 ", "\tx"}},
    {"NulEndsTheText", bytesOf("500\r\n300\0" "200\r\n100", 17), {"500", "300"}},
    {"NulFirst", bytesOf("\0" "500\r\n", 6), {}},
    {"ZeroBytes", "", {}},
};

class LoaderTest : public ::testing::TestWithParam<LoadCase> {};

// Nothing is trimmed, sorted or dropped on loading, so blanks, empty lines and text that is no
// number stay in the list. An empty message from Loaded() means success.
TEST_P(LoaderTest, ScoreTableTakesEveryLineAsItStands)
{
    TempDir dir;
    dir.Write("Tazmo.sco", GetParam().bytes);
    TScores scores(dir.Path());
    EXPECT_EQ(scores.Loaded().Message(), QString());
    EXPECT_EQ(scores.List.Strings(), GetParam().lines);
}

// The record pads a short file to its five entries.
TEST_P(LoaderTest, PlayerRecordTakesEveryLinePaddedToFive)
{
    TempDir dir;
    dir.Write("Tazmo.ifo", GetParam().bytes);
    TUserInfo info;
    EXPECT_TRUE(info.LoadFromDir(dir.Path()).Ok());
    QStringList expected = GetParam().lines;
    // The longest case has four lines, so at least one empty entry is added every time. A file of
    // zero bytes gives five, and the record still counts as valid.
    while (expected.size() < TUserInfo::FieldCount)
        expected << QString();
    EXPECT_EQ(info.Fields.Strings(), expected);
    EXPECT_TRUE(info.Valid);
}

INSTANTIATE_TEST_SUITE_P(Bytes, LoaderTest, ::testing::ValuesIn(LoadCases),
                         [](const auto &info) { return std::string(info.param.name); });

// There is no Save() call: the table writes its file when it goes out of scope, so the inner block
// must close before the file is read. The totals come out highest first, whatever order they were
// added in, and the size is 6 + 5 + 5 = 16 bytes.
TEST(ScoreFileWrite, EveryLineEndsWithCrLf)
{
    TempDir dir;
    {
        TScores scores(dir.Path());
        scores.AddScore(880);
        scores.AddScore(1520);
        scores.AddScore(-40);
    }
    const QByteArray written = dir.Read("Tazmo.sco");
    EXPECT_EQ(written, QByteArray("1520\r\n880\r\n-40\r\n"));
    EXPECT_EQ(written.size(), 16);
}

TEST(ScoreFileWrite, EmptyTableIsAZeroByteFileThatLoadsEmpty)
{
    TempDir dir;
    { TScores firstRun(dir.Path()); }
    ASSERT_TRUE(dir.Exists("Tazmo.sco"));
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray());
    TScores nextRun(dir.Path());
    EXPECT_EQ(nextRun.List.Count(), 0);
    EXPECT_EQ(nextRun.Loaded().Message(), QString());
}

// Only the line ends change, from LF and a lone CR to CR LF. The leading blanks and the $10 come
// back untouched.
TEST(ScoreFileWrite, HandMadeEntriesAreWrittenBackAsTheyStand)
{
    TempDir dir;
    dir.Write("Tazmo.sco", "  700\n$10\r");
    { TScores scores(dir.Path()); }
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("  700\r\n$10\r\n"));
}

TEST(PlayerFileWrite, FiveEmptyEntriesAreTenBytes)
{
    TempDir dir;
    TUserInfo info;
    EXPECT_TRUE(info.SaveToDir(dir.Path()).Ok());
    EXPECT_EQ(dir.Read("Tazmo.ifo"), QByteArray("\r\n\r\n\r\n\r\n\r\n"));
}

TEST(PlayerFileWrite, EntriesInIndexOrderEachWithCrLf)
{
    TempDir dir;
    TUserInfo info;
    info.SetField(TUserInfo::NameIndex, "Ann");
    info.SetField(TUserInfo::NicNameIndex, "annie");
    info.SetField(TUserInfo::EmailIndex, "ann@example.org");
    // An empty value set through SetField is kept as "-", unlike the untouched entries of a new
    // record, which are saved empty.
    info.SetField(TUserInfo::PhoneIndex, "");
    info.SetField(TUserInfo::AddressIndex, " 1 Main St ");
    EXPECT_TRUE(info.SaveToDir(dir.Path()).Ok());
    EXPECT_EQ(dir.Read("Tazmo.ifo"), QByteArray("Ann\r\nannie\r\nann@example.org\r\n-\r\n 1 Main St \r\n"));
}

TEST(TextEncoding, NamesBeyondAsciiSurviveASaveAndALoad)
{
    TempDir dir;
    const QString name = QStringLiteral("Zoë Ångström");
    // Ł and ✓ do not exist in Windows-1252, so saving in that code page would lose them.
    const QString address = QStringLiteral("Łódź, ul. Żółta 5 — € ✓");
    TUserInfo saved;
    saved.SetField(TUserInfo::NameIndex, name);
    saved.SetField(TUserInfo::AddressIndex, address);
    EXPECT_TRUE(saved.SaveToDir(dir.Path()).Ok());

    TUserInfo loaded;
    EXPECT_TRUE(loaded.LoadFromDir(dir.Path()).Ok());
    EXPECT_EQ(loaded.GetField(TUserInfo::NameIndex), name);
    EXPECT_EQ(loaded.GetField(TUserInfo::AddressIndex), address);
}

TEST(TextEncoding, WindowsCodePageFileLoadsLegibly)
{
    TempDir dir;
    // Bytes 80, 93, 94 and 96 are printable in Windows-1252 but control codes in Latin-1, so the
    // expected text tells the two apart. The literal is split after \xDF because the e would
    // otherwise be taken as another hex digit.
    dir.Write("Tazmo.ifo", "Ren\xE9\r\nZo\xEB\r\n\x80 5\r\nM\xFCller \x96 \x93x\x94\r\nStra\xDF" "e");
    TUserInfo info;
    EXPECT_TRUE(info.LoadFromDir(dir.Path()).Ok());
    EXPECT_EQ(info.Fields.Strings(), QStringList({QStringLiteral("René"), QStringLiteral("Zoë"),
                                                  QStringLiteral("€ 5"), QStringLiteral("Müller – “x”"),
                                                  QStringLiteral("Straße")}));
}

TEST(TextEncoding, EachLineIsDecodedOnItsOwn)
{
    // A file edited by two programs may hold UTF-8 lines and code-page lines side by side.
    TempDir dir;
    // C3 AB is ë in UTF-8, while a lone EB is not valid UTF-8 and is ë in the code page. One
    // decision for the whole file would spoil one of the two lines.
    dir.Write("Tazmo.ifo", "Zo\xC3\xAB\r\nZo\xEB\r\n");
    TUserInfo info;
    EXPECT_TRUE(info.LoadFromDir(dir.Path()).Ok());
    EXPECT_EQ(info.GetField(0), QStringLiteral("Zoë"));
    EXPECT_EQ(info.GetField(1), QStringLiteral("Zoë"));
}
}
