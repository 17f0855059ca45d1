// Where the data files live: beside the executable in the ordinary build, and the per-user
// folder the packaged build uses, which is made on first start.
#include "DataFolder.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
TEST(DataFolder, IsBesideTheExecutableOrInThePackagedBuildPerUser)
{
    EXPECT_EQ(DataFolder(), DataFolderIsPerUser() ? PerUserDataFolder()
                                                  : QCoreApplication::applicationDirPath() + u'/');
}

TEST(DataFolder, ThePerUserFolderFollowsXdgDataHomeAndDefaultsBelowHome)
{
    TempDir home;
    ScopedEnv env;
    env.Set("HOME", home.Path().toLocal8Bit());
    env.Unset("XDG_DATA_HOME");
    EXPECT_EQ(PerUserDataFolder(), home.Path() + ".local/share/Zelvix/Tazmo/");
    env.Set("XDG_DATA_HOME", home.File("data").toLocal8Bit());
    EXPECT_EQ(PerUserDataFolder(), home.File("data/Zelvix/Tazmo/"));
}

// The XDG rule: a relative XDG_DATA_HOME or XDG_CONFIG_HOME is ignored. Without a HOME there
// is no folder at all, never one below "/", and the reason is given.
struct BaseCase {
    const char *Name;
    const char *Home;        // nullptr: unset; "~": the test's home
    const char *DataHome;    // nullptr: unset
    const char *ConfigHome;  // nullptr: unset
    const char *Data;        // below the test's home; nullptr: none
    const char *Config;
};

class XdgBaseFolders : public ::testing::TestWithParam<BaseCase> {};

TEST_P(XdgBaseFolders, AreAbsoluteOrNone)
{
    const BaseCase &c = GetParam();
    TempDir home;
    ScopedEnv env;
    const auto set = [&](const char *name, const char *value) {
        if (!value)
            env.Unset(name);
        else
            env.Set(name, QString::fromLatin1(value).replace(u'~', home.Path().chopped(1)).toLocal8Bit());
    };
    set("HOME", c.Home);
    set("XDG_DATA_HOME", c.DataHome);
    set("XDG_CONFIG_HOME", c.ConfigHome);
    const auto expected = [&](const char *below) { return below ? home.File(below) : QString(); };
    EXPECT_EQ(XdgDataHome(), expected(c.Data));
    EXPECT_EQ(XdgConfigHome(), expected(c.Config));
    EXPECT_EQ(PerUserDataFolder(), c.Data ? expected(c.Data) + "/Zelvix/Tazmo/" : QString());
    if (DataFolderIsPerUser()) {
        EXPECT_EQ(DataFolderProblem().isEmpty(), c.Data != nullptr);
    }
}

const BaseCase BaseCases[] = {
    {"Defaults", "~", nullptr, nullptr, ".local/share", ".config"},
    {"Absolute", "~", "~/data", "~/conf", "data", "conf"},
    {"RelativeIsIgnored", "~", "data", "conf", ".local/share", ".config"},
    {"DotRelativeIsIgnored", "~", "./data", "../conf", ".local/share", ".config"},
    {"EmptyIsIgnored", "~", "", "", ".local/share", ".config"},
    {"NoHome", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"RelativeHome", "home", nullptr, nullptr, nullptr, nullptr},
    {"NoHomeButAbsoluteXdg", nullptr, "~/data", "~/conf", "data", "conf"},
    {"NoHomeAndRelativeXdg", nullptr, "data", "conf", nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(DataFolder, XdgBaseFolders, ::testing::ValuesIn(BaseCases),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(DataFolder, WithoutAHomeTheProblemNamesHome)
{
    if (!DataFolderIsPerUser()) {
        // The ordinary build keeps its files beside itself and needs no home.
        ScopedEnv env;
        env.Unset("HOME");
        env.Unset("XDG_DATA_HOME");
        EXPECT_EQ(DataFolder(), QCoreApplication::applicationDirPath() + u'/');
        EXPECT_EQ(DataFolderProblem(), QString());
        return;
    }
    ScopedEnv env;
    env.Unset("HOME");
    env.Unset("XDG_DATA_HOME");
    EXPECT_EQ(DataFolder(), QString());
    EXPECT_TRUE(DataFolderProblem().contains("HOME is not set")) << DataFolderProblem().toStdString();
}

TEST(DataFolder, IsMadeWithItsParentsAndKeptWhenItExists)
{
    TempDir home;
    const QString folder = home.File(".local/share/Zelvix/Tazmo/");
    EXPECT_EQ(CreateDataFolder(folder), QString());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    home.Write(".local/share/Zelvix/Tazmo/Tazmo.sco", "100\r\n");
    EXPECT_EQ(CreateDataFolder(folder), QString());
    EXPECT_EQ(home.Read(".local/share/Zelvix/Tazmo/Tazmo.sco"), QByteArray("100\r\n"));
}

TEST(DataFolder, ThatCannotBeMadeIsNamedInTheMessage)
{
    // A file where a folder should be stops even root.
    TempDir home;
    home.Write(".local", "not a folder");
    const QString folder = home.File(".local/share/Zelvix/Tazmo/");
    EXPECT_EQ(CreateDataFolder(folder), "Cannot create folder " + home.File(".local/share/Zelvix/Tazmo"));
    EXPECT_FALSE(QFileInfo(folder).exists());
}
}
