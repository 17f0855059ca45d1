#include "Errors.h"
#include "TempDir.h"
#include "TextCodec.h"
#include "TextList.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {
struct LoadCase {
    const char *name;
    QByteArray bytes;
    QStringList lines;
};

class TextListLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(TextListLoad, SplitsLinesByTheFileRules)
{
    TempDir dir;
    dir.Write("f.txt", GetParam().bytes);
    TStringList list;
    list.Add("stale");
    list.LoadFromFile(dir.File("f.txt"));
    EXPECT_EQ(list.Strings(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, TextListLoad,
    ::testing::Values(
        LoadCase{"Empty", QByteArray(), {}},
        LoadCase{"CrLf", QByteArray("a\r\nb\r\n"), {"a", "b"}},
        LoadCase{"LoneCr", QByteArray("a\rb\r"), {"a", "b"}},
        LoadCase{"LoneLf", QByteArray("a\nb\n"), {"a", "b"}},
        LoadCase{"LastLineWithoutEnd", QByteArray("a\r\nb"), {"a", "b"}},
        LoadCase{"EmptyLinesKept", QByteArray("\r\n\r\nx\r\n"), {"", "", "x"}},
        LoadCase{"LfCrIsTwoEnds", QByteArray("a\n\rb"), {"a", "", "b"}},
        LoadCase{"NulEndsText", QByteArray("a\r\nb\0c\r\nd", 10), {"a", "b"}},
        LoadCase{"NulFirst", QByteArray("\0abc", 4), {}},
        LoadCase{"BlanksKept", QByteArray("  a  \r\n"), {"  a  "}},
        LoadCase{"Utf8", QByteArray("Zo\xC3\xAB\r\n"), {QString::fromUtf8("Zoë")}},
        LoadCase{"Windows1252", QByteArray("caf\xE9 \x80\r\n"), {QString::fromUtf8("café €")}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TextList, SavesEveryEntryWithCrLfAndEmptyListAsEmptyFile)
{
    TempDir dir;
    TStringList list;
    list.SaveToFile(dir.File("f.txt"));
    EXPECT_EQ(dir.Read("f.txt"), QByteArray());

    list.Add("1520");
    list.Add("");
    list.Add(QString::fromUtf8("Ångström"));
    list.SaveToFile(dir.File("f.txt"));
    EXPECT_EQ(dir.Read("f.txt"), QByteArray("1520\r\n\r\n\xC3\x85ngstr\xC3\xB6m\r\n"));

    TStringList back;
    back.LoadFromFile(dir.File("f.txt"));
    EXPECT_EQ(back.Strings(), list.Strings());
}

TEST(TextList, IndexOutsideTheListFailsWithItsIndex)
{
    TStringList list;
    list.Add("a");
    const auto message = [](auto &&action) {
        try {
            action();
        } catch (const EPlatformError &e) {
            return e.Message();
        }
        return QStringLiteral("no failure");
    };
    EXPECT_EQ(message([&] { list.Get(1); }), "List index out of bounds (1)");
    EXPECT_EQ(message([&] { list.Get(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(message([&] { list.Put(5, "x"); }), "List index out of bounds (5)");
    EXPECT_EQ(message([&] { list.Delete(1); }), "List index out of bounds (1)");
    EXPECT_EQ(message([&] { list.Insert(2, "x"); }), "List index out of bounds (2)");
    EXPECT_EQ(list.Strings(), QStringList{"a"});
}

TEST(TextList, FailedLoadKeepsTheListAndNamesTheFile)
{
    TempDir dir;
    TStringList list;
    list.Add("kept");
    const QString missing = dir.File("missing.txt");
    try {
        list.LoadFromFile(missing);
        FAIL() << "a missing file loaded";
    } catch (const EPlatformError &e) {
        EXPECT_EQ(e.Message(), "Cannot open file " + missing);
    }
    QDir(dir.Path()).mkdir("folder.txt");
    EXPECT_THROW(list.LoadFromFile(dir.File("folder.txt")), EPlatformError);
    EXPECT_EQ(list.Strings(), QStringList{"kept"});
}

TEST(TextList, FailedSaveLeavesTheOldFileWhole)
{
    TempDir dir;
    QDir(dir.Path()).mkdir("taken");
    TStringList list;
    list.Add("new");
    // A folder in the file's place cannot be replaced.
    try {
        list.SaveToFile(dir.File("taken"));
        FAIL() << "saved over a folder";
    } catch (const EPlatformError &e) {
        EXPECT_EQ(e.Message(), "Cannot create file " + dir.File("taken"));
    }
    // A file whose folder does not exist cannot be created; nothing is left behind.
    EXPECT_THROW(list.SaveToFile(dir.File("nowhere/f.txt")), EPlatformError);
    EXPECT_FALSE(dir.Exists("nowhere"));
}
}
