// The start-up problems of the data folder and the settings file: the folder is made on first
// start, and each problem is shown once in the application error box.
#include "DataFolder.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "ScriptedBoxes.h"
#include "Settings.h"
#include "Startup.h"
#include "TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
class StartupProblems : public ::testing::Test {
protected:
    StartupProblems()
    {
        env.Set("HOME", home.Path().toLocal8Bit());
        env.Unset("XDG_DATA_HOME");
        env.Set("XDG_CONFIG_HOME", home.File(".config").toLocal8Bit());
        boxes.AllowErrors = true;
    }
    TempDir home;
    ScopedEnv env;
    ScriptedBoxes boxes;
};

TEST_F(StartupProblems, FirstStartMakesTheFolderWithoutABox)
{
    ShowStartupProblems(PerUserDataFolder());
    EXPECT_TRUE(QFileInfo(home.File(".local/share/Zelvix/Tazmo")).isDir());
    EXPECT_TRUE(boxes.Log.empty());
}

TEST_F(StartupProblems, AHomeThatCannotBeWrittenGetsOneClearBox)
{
    home.Write(".local", "a file where the folder should be");
    ShowStartupProblems(PerUserDataFolder());
    EXPECT_EQ(boxes.Errors(),
              QStringList{"Cannot create folder " + home.File(".local/share/Zelvix/Tazmo") + "."});
    EXPECT_TRUE(boxes.Messages().isEmpty());
}

TEST_F(StartupProblems, EachSettingsFileProblemIsShownOnce)
{
    QDir().mkpath(home.File(".config/Zelvix"));
    home.Write(".config/Zelvix/Tazmo.conf", "smtp_host=relay.example.org\nsmtp_password=hunter2\n");
    ShowStartupProblems(PerUserDataFolder());
    ASSERT_EQ(boxes.Errors().size(), 1);
    EXPECT_EQ(boxes.Errors()[0], "The settings file " + SettingsFilePath() +
                                     " holds a password, which is not used: the password is read "
                                     "only from the environment variable TAZMO_SMTP_PASSWORD.");
    // Reading the settings again later (each mail does) shows nothing more.
    EXPECT_EQ(TSettings::FromEnvironment().SmtpHost, "relay.example.org");
    EXPECT_EQ(boxes.Errors().size(), 1);
}

// A misspelt key would send in the clear without a word: it is named once, at start-up.
TEST_F(StartupProblems, KeysTheProgramDoesNotKnowAreNamedOnce)
{
    QDir().mkpath(home.File(".config/Zelvix"));
    home.Write(".config/Zelvix/Tazmo.conf", "smtp_host=relay.example.org\nsmtp-tls = required\n"
                                            "[smtp]\nport=587\n");
    ShowStartupProblems(PerUserDataFolder());
    EXPECT_EQ(boxes.Errors(), QStringList{"The settings file " + SettingsFilePath() +
                                          " holds settings this program does not know, which are "
                                          "ignored: smtp-tls, [smtp]."});
    EXPECT_EQ(TSettings::FromEnvironment().SmtpHost, "relay.example.org");
    EXPECT_EQ(TSettings::FromEnvironment().TlsMode, "auto");
    EXPECT_EQ(boxes.Errors().size(), 1);
}

TEST_F(StartupProblems, TheFolderAndTheFileAreBothReported)
{
    home.Write(".local", "a file where the folder should be");
    QDir().mkpath(home.File(".config/Zelvix"));
    home.Write(".config/Zelvix/Tazmo.conf", "[General\n");
    ShowStartupProblems(PerUserDataFolder());
    ASSERT_EQ(boxes.Errors().size(), 2);
    EXPECT_TRUE(boxes.Errors()[0].startsWith("Cannot create folder "));
    EXPECT_TRUE(boxes.Errors()[1].contains("is not a valid settings file"));
}

// The problems come back as results naming the folder or the settings file; only the caller
// that shows them opens a box, and a folder that is not there says the key notices are off.
TEST_F(StartupProblems, AreResultsNamingTheirFileAndShownOnlyWhenAsked)
{
    home.Write(".local", "a file where the folder should be");
    QDir().mkpath(home.File(".config/Zelvix"));
    home.Write(".config/Zelvix/Tazmo.conf", "[General\n");
    const std::vector<TFileResult> results = StartupFileProblems(PerUserDataFolder());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].File(), PerUserDataFolder());
    EXPECT_TRUE(results[0].Message().startsWith("Cannot create folder "));
    EXPECT_EQ(results[1].File(), SettingsFilePath());
    EXPECT_TRUE(boxes.Log.empty());
    EXPECT_FALSE(ShowStartupProblems(PerUserDataFolder()));
    EXPECT_FALSE(boxes.Errors().isEmpty());
}
}
