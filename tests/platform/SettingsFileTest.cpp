// The settings file $XDG_CONFIG_HOME/Zelvix/Tazmo.conf below the environment: its values, the
// environment winning over it, the password it may not hold, and files that cannot be used.
#include "HangWatch.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "Settings.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
const char *const Variables[] = {
    "TAZMO_SMTP_HOST", "TAZMO_SMTP_PORT", "TAZMO_SCORE_MAILBOX", "TAZMO_SENDER", "TAZMO_WEBSITE",
    "TAZMO_SMTP_TLS", "TAZMO_SMTP_CA_FILE", "TAZMO_SMTP_USER", "TAZMO_SMTP_PASSWORD",
    "TAZMO_SMTP_CONNECT_TIMEOUT_MS", "TAZMO_SMTP_REPLY_TIMEOUT_MS", "TAZMO_SMTP_TRANSFER_TIMEOUT_MS",
    "TAZMO_SMTP_FINAL_REPLY_TIMEOUT_MS", "TAZMO_LEAGUE_URL"};

class SettingsFile : public ::testing::Test {
protected:
    SettingsFile()
    {
        env.Set("XDG_CONFIG_HOME", config.Path().toLocal8Bit());
        for (const char *name : Variables)
            env.Unset(name);
        QDir().mkpath(config.File("Zelvix"));
    }
    void WriteFile(const QByteArray &bytes) { config.Write("Zelvix/Tazmo.conf", bytes); }

    TempDir config;
    ScopedEnv env;
};

TEST_F(SettingsFile, LivesInTheConfigFolderUnderZelvix)
{
    EXPECT_EQ(SettingsFilePath(), QDir::cleanPath(config.File("Zelvix/Tazmo.conf")));
}

// The XDG rule: a relative XDG_CONFIG_HOME is ignored; without a home there is no file to read.
TEST_F(SettingsFile, ARelativeConfigHomeIsIgnoredAndNoHomeMeansNoFile)
{
    WriteFile("smtp_host=relay.example.org\n");
    TempDir home;
    env.Set("HOME", home.Path().toLocal8Bit());
    env.Set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(SettingsFilePath(), home.File(".config/Zelvix/Tazmo.conf"));
    QDir().mkpath(home.File(".config/Zelvix"));
    home.Write(".config/Zelvix/Tazmo.conf", "smtp_host=home.example.org\n");
    EXPECT_EQ(TSettings::FromEnvironment().SmtpHost, "home.example.org");

    env.Unset("HOME");
    EXPECT_EQ(SettingsFilePath(), QString());
    EXPECT_EQ(TSettings::FromEnvironment().SmtpHost, "mail.zelvix.com");
    EXPECT_TRUE(SettingsFileProblems().isEmpty());
}

TEST_F(SettingsFile, MissingGivesTheBuiltInValuesAndNoProblem)
{
    const TSettings s = TSettings::FromEnvironment();
    EXPECT_EQ(s.SmtpHost, "mail.zelvix.com");
    EXPECT_EQ(s.SmtpPort, 25);
    EXPECT_EQ(s.WebSite, "http://www.zelvix.com");
    EXPECT_EQ(s.FinalReplyTimeoutMs, 10 * 60 * 1000) << "as long as RFC 5321 gives a relay to answer the mail's end";
    EXPECT_TRUE(SettingsFileProblems().isEmpty());
}

TEST_F(SettingsFile, ValuesOverrideTheBuiltInOnes)
{
    WriteFile("smtp_host = relay.example.org\n"
              "smtp_port=2525\n"
              "score_mailbox=scores@example.org\n"
              "sender=game@example.org\n"
              "website=https://example.org/tazmo\n"
              "smtp_tls=Required\n"
              "smtp_user=player\n"
              "smtp_reply_timeout_ms=1234\n"
              "smtp_final_reply_timeout_ms=4321\n");
    const TSettings s = TSettings::FromEnvironment();
    EXPECT_EQ(s.SmtpHost, "relay.example.org");
    EXPECT_EQ(s.SmtpPort, 2525);
    EXPECT_EQ(s.ScoreMailbox, "scores@example.org");
    EXPECT_EQ(s.DefaultSender, "game@example.org");
    EXPECT_EQ(s.WebSite, "https://example.org/tazmo");
    EXPECT_EQ(s.TlsMode, "required");
    EXPECT_EQ(s.User, "player");
    EXPECT_EQ(s.ReplyTimeoutMs, 1234);
    EXPECT_EQ(s.FinalReplyTimeoutMs, 4321);
    EXPECT_EQ(s.ConnectTimeoutMs, 15000);
    EXPECT_TRUE(SettingsFileProblems().isEmpty());
}

TEST_F(SettingsFile, TheEnvironmentWins)
{
    WriteFile("smtp_host=relay.example.org\nsmtp_port=2525\n");
    env.Set("TAZMO_SMTP_HOST", "127.0.0.1");
    env.Set("TAZMO_SMTP_PORT", "2600");
    env.Set("TAZMO_SMTP_FINAL_REPLY_TIMEOUT_MS", "900");
    const TSettings s = TSettings::FromEnvironment();
    EXPECT_EQ(s.SmtpHost, "127.0.0.1");
    EXPECT_EQ(s.SmtpPort, 2600);
    EXPECT_EQ(s.FinalReplyTimeoutMs, 900);
}

TEST_F(SettingsFile, AnOutOfRangeNumberGivesTheBuiltInValue)
{
    WriteFile("smtp_port=70000\nsmtp_connect_timeout_ms=soon\n");
    const TSettings s = TSettings::FromEnvironment();
    EXPECT_EQ(s.SmtpPort, 25);
    EXPECT_EQ(s.ConnectTimeoutMs, 15000);
}

TEST_F(SettingsFile, EveryKeyItKnowsIsTakenWithoutAWord)
{
    WriteFile("SMTP_HOST=relay.example.org\nsmtp_port=2525\nscore_mailbox=s@example.org\n"
              "sender=g@example.org\nwebsite=https://example.org\nsmtp_tls=off\n"
              "smtp_ca_file=/etc/ca.pem\nsmtp_user=player\nsmtp_connect_timeout_ms=1000\n"
              "smtp_reply_timeout_ms=2000\nsmtp_transfer_timeout_ms=3000\n"
              "[General]\nwebsite=https://example.org/tazmo\n");
    const TSettings s = TSettings::FromEnvironment();
    EXPECT_EQ(s.SmtpHost, "relay.example.org");
    EXPECT_EQ(s.CaFile, "/etc/ca.pem");
    EXPECT_EQ(s.TransferTimeoutMs, 3000);
    EXPECT_TRUE(SettingsFileProblems().isEmpty()) << SettingsFileProblems().join(" | ").toStdString();
}

// The league's site: under the web page by default, over HTTPS; the file's key below the
// environment's variable.
TEST_F(SettingsFile, TheLeagueLivesUnderTheWebPageUnlessSetApart)
{
    EXPECT_EQ(TSettings::FromEnvironment().LeagueUrl, "https://www.zelvix.com/league/");
    WriteFile("website=http://example.org/tazmo\n");
    EXPECT_EQ(TSettings::FromEnvironment().LeagueUrl, "https://example.org/tazmo/league/");
    WriteFile("website=http://example.org/tazmo\nleague_url=https://league.example.org/\n");
    EXPECT_EQ(TSettings::FromEnvironment().LeagueUrl, "https://league.example.org/");
    EXPECT_TRUE(SettingsFileProblems().isEmpty()) << SettingsFileProblems().join(" | ").toStdString();
    env.Set("TAZMO_LEAGUE_URL", "https://127.0.0.1:8443/site/");
    EXPECT_EQ(TSettings::FromEnvironment().LeagueUrl, "https://127.0.0.1:8443/site/");
}

// A key or a section the program does not know is named once; the rest of the file counts.
struct UnknownCase {
    const char *Name;
    QByteArray Bytes;
    const char *Named;  // what follows "which are ignored: "
};

class UnknownSettings : public SettingsFile, public ::testing::WithParamInterface<UnknownCase> {};

TEST_P(UnknownSettings, AreNamedInOneProblemAndTheKnownOnesCount)
{
    WriteFile("smtp_port=2525\n" + GetParam().Bytes);
    EXPECT_EQ(TSettings::FromEnvironment().SmtpPort, 2525);
    EXPECT_EQ(SettingsFileProblems(),
              QStringList{"The settings file " + SettingsFilePath() +
                          " holds settings this program does not know, which are ignored: " +
                          QString::fromLatin1(GetParam().Named)});
}

const UnknownCase UnknownCases[] = {
    {"MisspeltKey", "smtp-tls = required\n", "smtp-tls"},
    {"KeysUnderASection", "[smtp]\nhost=relay.example.org\ntls=required\n", "[smtp]"},
    {"KnownKeysUnderASection", "[smtp]\nsmtp_host=relay.example.org\n", "[smtp]"},
    {"Several", "smtp_tsl=required\nsmpt_host=x\n[mail]\nuser=a\n[tls]\nmode=on\n",
     "[mail], smpt_host, smtp_tsl, [tls]"},
};
INSTANTIATE_TEST_SUITE_P(Kinds, UnknownSettings, ::testing::ValuesIn(UnknownCases),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(SettingsFile, APasswordInTheFileIsReportedAndNeverUsed)
{
    WriteFile("smtp_user=player\nsmtp_password=hunter2\n");
    EXPECT_TRUE(TSettings::FromEnvironment().Password.isEmpty());
    const QStringList problems = SettingsFileProblems();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains("holds a password")) << problems[0].toStdString();
    EXPECT_TRUE(problems[0].contains("TAZMO_SMTP_PASSWORD"));
    EXPECT_FALSE(problems[0].contains("hunter2"));
    // The rest of the file still counts, and the environment's password is the one used.
    env.Set("TAZMO_SMTP_PASSWORD", "from-env");
    const TSettings s = TSettings::FromEnvironment();
    EXPECT_EQ(s.User, "player");
    EXPECT_EQ(s.Password, "from-env");
}

// What stands where the settings file is looked for.
enum class Made { File, Folder, Pipe, LinkToFile, LinkToPipe };

struct UnusableCase {
    const char *Name;
    QByteArray Bytes;  // written as the file, or as the file a link leads to
    Made What;
    const char *Why;
};

class UnusableSettingsFile : public SettingsFile, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableSettingsFile, GivesTheBuiltInValuesAndOneProblem)
{
    const UnusableCase &c = GetParam();
    const QString path = config.File("Zelvix/Tazmo.conf");
    const QByteArray pipe = QFile::encodeName(config.File("pipe"));
    switch (c.What) {
    case Made::File: WriteFile(c.Bytes); break;
    case Made::Folder: QDir().mkpath(path); break;
    case Made::Pipe: ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); break;
    case Made::LinkToFile:
        config.Write("elsewhere.conf", c.Bytes);
        ASSERT_TRUE(QFile::link(config.File("elsewhere.conf"), path));
        break;
    case Made::LinkToPipe:
        ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
        ASSERT_TRUE(QFile::link(config.File("pipe"), path));
        break;
    }
    // Reading a pipe would wait for a writer for good.
    const HangWatch watch("reading the settings file", 30);
    const TSettings s = TSettings::FromEnvironment();
    EXPECT_EQ(s.SmtpHost, "mail.zelvix.com");
    EXPECT_EQ(s.SmtpPort, 25);
    const QStringList problems = SettingsFileProblems();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0], QStringLiteral("The settings file %1 %2; the built-in settings are used instead")
                               .arg(SettingsFilePath(), QString::fromLatin1(c.Why)));
}

const UnusableCase UnusableCases[] = {
    {"Folder", {}, Made::Folder, "cannot be read (it is a folder, not a file)"},
    {"Pipe", {}, Made::Pipe, "cannot be read (it is a named pipe, not a file)"},
    {"LinkToFile", "smtp_host=relay.example.org\n", Made::LinkToFile, "cannot be read (it is a symbolic link, not a file)"},
    {"LinkToPipe", {}, Made::LinkToPipe, "cannot be read (it is a symbolic link, not a file)"},
    {"BrokenSection", "[General\nsmtp_host=relay.example.org\nsmtp_port=2525\n", Made::File, "is not a valid settings file"},
    {"LineWithoutValue", "smtp_host=relay.example.org\nsmtp_port 2525\n", Made::File, "is not a valid settings file"},
    {"Binary", QByteArray("\x7F" "ELF\x02\x01\x01\0\0smtp_host=x\n", 18), Made::File, "is not a valid settings file"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, UnusableSettingsFile, ::testing::ValuesIn(UnusableCases),
                         [](const auto &info) { return std::string(info.param.Name); });
}
