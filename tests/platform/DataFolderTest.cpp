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
