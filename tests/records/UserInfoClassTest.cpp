// The player record: its entries, its summary line and its file "Tazmo.ifo".
#include "RecordsTestSupport.h"
#include "TempDir.h"
#include "UserInfo_Class.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

TEST(PlayerRecord, NewRecordIsEmptyAndNotValid)
{
    TUserInfo info;
    EXPECT_FALSE(info.Valid);
    EXPECT_EQ(info.Count(), 5);
    for (int i = 0; i < TUserInfo::FieldCount; ++i)
        EXPECT_EQ(info.GetField(i), QString()) << i;
    EXPECT_EQ(info.GetSummary(), QString());
}

TEST(PlayerRecord, IndexWithoutEntryFailsAndChangesNothing)
{
    TUserInfo info;
    info.SetField(0, "Ann");
    for (int index : {-1, 5, 100}) {
        EXPECT_EQ(FailureOf([&] { info.GetField(index); }),
                  QStringLiteral("List index out of bounds (%1)").arg(index));
        EXPECT_EQ(FailureOf([&] { info.SetField(index, "x"); }),
                  QStringLiteral("List index out of bounds (%1)").arg(index));
    }
    EXPECT_EQ(info.Fields.Strings(), QStringList({"Ann", "", "", "", ""}));
}

struct SetFieldCase {
    const char *name;
    QString before;
    QString value;
    QString stored;
};

const SetFieldCase SetFieldCases[] = {
    {"CaseSensitive", "ann", "Ann", "Ann"},
    {"SameText", "Ann", "Ann", "Ann"},
    {"EmptyBecomesDash", "Ann", "", "-"},
    {"EmptyOverEmpty", "", "", "-"},
    {"EmptyOverDash", "-", "", "-"},
    {"DashStaysDash", "Ann", "-", "-"},
    {"SingleBlankKept", "Ann", " ", " "},
    {"BlanksAroundKept", "", "  Ann  ", "  Ann  "},
};

class SetFieldTest : public ::testing::TestWithParam<SetFieldCase> {};

TEST_P(SetFieldTest, StoresTheValueAndDashForEmpty)
{
    const SetFieldCase &c = GetParam();
    for (int index = 0; index < TUserInfo::FieldCount; ++index) {
        TUserInfo info = recordOf({"n", "k", "e", "p", "a"});
        info.Fields.Put(index, c.before);
        QStringList expected = info.Fields.Strings();
        expected[index] = c.stored;
        info.SetField(index, c.value);
        EXPECT_EQ(info.Fields.Strings(), expected) << "index " << index;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SetFieldTest, ::testing::ValuesIn(SetFieldCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct SummaryCase {
    const char *name;
    QString email;
    QString phone;
    QString address;
    QString summary;
};

const SummaryCase SummaryCases[] = {
    {"Nothing", "", "", "", ""},
    {"EmailEndsWithSeparator", "c", "", "", "E-Mail : c,  "},
    {"PhoneEndsWithSeparator", "", "555", "", "Phone : 555,  "},
    {"AddressAlone", "", "", "Main St", "Address : Main St"},
    {"AllThree", "c", "555", "Main St", "E-Mail : c,  Phone : 555,  Address : Main St"},
    {"DashesAreShown", "c", "-", "-", "E-Mail : c,  Phone : -,  Address : -"},
    {"BlankCountsAsFilled", " ", "", "", "E-Mail :  ,  "},
};

class SummaryTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryTest, ShowsContactEntriesButNeverNameOrNickname)
{
    const SummaryCase &c = GetParam();
    TUserInfo info = recordOf({"Ann", "annie", c.email, c.phone, c.address});
    EXPECT_EQ(info.GetSummary(), c.summary);
}

INSTANTIATE_TEST_SUITE_P(Table, SummaryTest, ::testing::ValuesIn(SummaryCases),
                         [](const auto &info) { return std::string(info.param.name); });

using Check = TUserInfo::TDetailsCheck;

struct DetailsCase {
    const char *name;
    QStringList entries;  // name, nickname, e-mail, phone, address
    Check answer;
};

// The first missing thing wins: a name, then a nickname, then one way to reach the player.
const DetailsCase DetailsCases[] = {
    {"AllFilled", {"Ann", "annie", "a@b", "555", "Main St"}, Check::Complete},
    {"EmailAlone", {"Ann", "annie", "a@b", "", ""}, Check::Complete},
    {"PhoneAlone", {"Ann", "annie", "", "555", ""}, Check::Complete},
    {"AddressAlone", {"Ann", "annie", "", "", "Main St"}, Check::Complete},
    {"DashesCountAsFilled", {"-", "-", "-", "-", "-"}, Check::Complete},
    {"BlanksCountAsFilled", {" ", " ", "", " ", ""}, Check::Complete},
    {"NoName", {"", "annie", "a@b", "", ""}, Check::NoName},
    {"NothingAtAll", {"", "", "", "", ""}, Check::NoName},
    {"NoNicName", {"Ann", "", "a@b", "", ""}, Check::NoNicName},
    {"NoNicNameNoWay", {"Ann", "", "", "", ""}, Check::NoNicName},
    {"NoWayToReach", {"Ann", "annie", "", "", ""}, Check::NoWayToReach},
};

class DetailsCheckTest : public ::testing::TestWithParam<DetailsCase> {};

TEST_P(DetailsCheckTest, AnswersTheFirstMissingThingForTextsAndForTheRecord)
{
    const DetailsCase &c = GetParam();
    const QStringList &e = c.entries;
    EXPECT_EQ(TUserInfo::CheckDetails(e[0], e[1], e[2], e[3], e[4]), c.answer);
    EXPECT_EQ(recordOf(e).CheckDetails(), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Table, DetailsCheckTest, ::testing::ValuesIn(DetailsCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PlayerRecord, SummaryAfterClearingPhoneAndAddressThroughSetField)
{
    TUserInfo info = recordOf({"a", "b", "c", "", ""});
    EXPECT_EQ(info.GetSummary(), QStringLiteral("E-Mail : c,  "));
    info.SetField(TUserInfo::PhoneIndex, "");
    info.SetField(TUserInfo::AddressIndex, "");
    EXPECT_EQ(info.GetSummary(), QStringLiteral("E-Mail : c,  Phone : -,  Address : -"));
}

TEST(PlayerRecord, SummaryOfAShortRecordFailsAtTheFirstMissingEntry)
{
    for (int count = 0; count < TUserInfo::FieldCount; ++count) {
        TUserInfo info = recordOf(QStringList({"a", "b", "c", "d"}).mid(0, count));
        const int firstMissing = std::max(count, int(TUserInfo::EmailIndex));
        EXPECT_EQ(FailureOf([&] { info.GetSummary(); }),
                  QStringLiteral("List index out of bounds (%1)").arg(firstMissing))
            << count << " entries";
    }
}

TEST(PlayerFile, LoadWithoutFileLeavesTheRecordAsItWas)
{
    TempDir dir;
    TUserInfo fresh;
    EXPECT_TRUE(fresh.LoadFromDir(dir.Path()).Ok());
    EXPECT_FALSE(fresh.Valid);
    EXPECT_EQ(fresh.Fields.Strings(), QStringList({"", "", "", "", ""}));

    TUserInfo edited = recordOf({"Ann", "annie", "-", "555", "-"});
    edited.Valid = true;
    EXPECT_TRUE(edited.LoadFromDir(dir.Path()).Ok());
    EXPECT_TRUE(edited.Valid);
    EXPECT_EQ(edited.Fields.Strings(), QStringList({"Ann", "annie", "-", "555", "-"}));
}

TEST(PlayerFile, FolderTextIsUsedWithoutAddingASeparator)
{
    TempDir dir;
    dir.Write("prefixTazmo.ifo", "Ann\r\n");
    TUserInfo info;
    EXPECT_TRUE(info.LoadFromDir(dir.Path() + "prefix").Ok());
    EXPECT_EQ(info.GetField(0), QStringLiteral("Ann"));
    info.SetField(0, "Bob");
    EXPECT_TRUE(info.SaveToDir(dir.Path() + "prefix").Ok());
    EXPECT_EQ(dir.Read("prefixTazmo.ifo"), QByteArray("Bob\r\n\r\n\r\n\r\n\r\n"));
    EXPECT_FALSE(dir.Exists("Tazmo.ifo"));
}

TEST(PlayerFile, ThreeLineFileIsPaddedToFiveEntries)
{
    TempDir dir;
    dir.Write("Tazmo.ifo", "Ann\r\nannie\r\nann@example.org\r\n");
    TUserInfo info;
    EXPECT_TRUE(info.LoadFromDir(dir.Path()).Ok());
    EXPECT_TRUE(info.Valid);
    EXPECT_EQ(info.Count(), 5);
    EXPECT_EQ(info.GetField(TUserInfo::EmailIndex), QStringLiteral("ann@example.org"));
    EXPECT_EQ(info.GetField(TUserInfo::PhoneIndex), QString());
    EXPECT_EQ(info.GetSummary(), QStringLiteral("E-Mail : ann@example.org,  "));
    EXPECT_TRUE(info.SaveToDir(dir.Path()).Ok());
    EXPECT_EQ(dir.Read("Tazmo.ifo"), QByteArray("Ann\r\nannie\r\nann@example.org\r\n\r\n\r\n"));
}

TEST(PlayerFile, SevenLineFileKeepsSevenAndSavesSeven)
{
    TempDir dir;
    const QByteArray seven = "n\r\nk\r\ne\r\np\r\na\r\nsixth\r\nseventh\r\n";
    dir.Write("Tazmo.ifo", seven);
    TUserInfo info;
    EXPECT_TRUE(info.LoadFromDir(dir.Path()).Ok());
    EXPECT_EQ(info.Count(), 7);
    EXPECT_EQ(info.GetField(5), QStringLiteral("sixth"));
    EXPECT_EQ(FailureOf([&] { info.GetField(7); }), QStringLiteral("List index out of bounds (7)"));
    QFile::remove(dir.File("Tazmo.ifo"));
    EXPECT_TRUE(info.SaveToDir(dir.Path()).Ok());
    EXPECT_EQ(dir.Read("Tazmo.ifo"), seven);
}

TEST(PlayerFile, FiveEmptyLinesFromAnEarlierRunLoadAsValid)
{
    TempDir dir;
    { TUserInfo firstRun; EXPECT_TRUE(firstRun.SaveToDir(dir.Path()).Ok()); }
    TUserInfo nextRun;
    EXPECT_TRUE(nextRun.LoadFromDir(dir.Path()).Ok());
    EXPECT_TRUE(nextRun.Valid);
    EXPECT_EQ(nextRun.Fields.Strings(), QStringList({"", "", "", "", ""}));
}

TEST(PlayerFile, SaveSetsValid)
{
    TempDir dir;
    TUserInfo info;
    EXPECT_TRUE(info.SaveToDir(dir.Path()).Ok());
    EXPECT_TRUE(info.Valid);
}

TEST(PlayerFile, FailedLoadLeavesTheRecordAsItWas)
{
    TempDir dir;
    const QStringList folders = FoldersWithUnreadable(dir, "Tazmo.ifo");
    ASSERT_FALSE(folders.isEmpty());
    for (const QString &folder : folders) {
        for (bool valid : {false, true}) {
            TUserInfo info = recordOf({"Ann", "annie", "-", "555", "-"});
            info.Valid = valid;
            EXPECT_EQ(FailureOf([&] { return info.LoadFromDir(folder); }),
                      QStringLiteral("Cannot open file %1").arg(folder + "Tazmo.ifo"));
            EXPECT_EQ(info.Fields.Strings(), QStringList({"Ann", "annie", "-", "555", "-"})) << folder.toStdString();
            EXPECT_EQ(info.Valid, valid);
        }
    }
}

TEST(PlayerFile, FailedSaveKeepsOldFileEntriesAndValid)
{
    TempDir dir;
    const QByteArray old = "Old\r\nold\r\n-\r\n-\r\n-\r\n";
    dir.Write("Tazmo.ifo", old);
    TUserInfo info;
    info.SetField(TUserInfo::NameIndex, "A much longer name than the old one");
    QString failure;
    {
        FileSizeLimit limit(4);
        failure = FailureOf([&] { return info.SaveToDir(dir.Path()); });
    }
    EXPECT_EQ(failure, QStringLiteral("Stream write error (%1)").arg(dir.File("Tazmo.ifo")));
    EXPECT_FALSE(info.Valid);
    EXPECT_EQ(info.GetField(TUserInfo::NameIndex), QStringLiteral("A much longer name than the old one"));
    EXPECT_EQ(dir.Read("Tazmo.ifo"), old);
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden), QStringList({"Tazmo.ifo"}));
}

TEST(PlayerFile, SaveWhereNoFileCanBeCreatedFails)
{
    TempDir dir;
    ASSERT_TRUE(QDir(dir.Path()).mkdir("Tazmo.ifo"));
    const QStringList targets = {dir.Path(), dir.Path() + "no/such/folder/"};
    for (const QString &target : targets) {
        TUserInfo info;
        EXPECT_EQ(FailureOf([&] { return info.SaveToDir(target); }),
                  QStringLiteral("Cannot create file %1").arg(target + "Tazmo.ifo"));
        EXPECT_FALSE(info.Valid);
    }
    EXPECT_TRUE(QFileInfo(dir.File("Tazmo.ifo")).isDir());
}
}
