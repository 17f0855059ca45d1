// The data files hold the player's name, address and phone: the program makes every file and
// folder its user's alone, whatever the umask, and makes the files of earlier runs so at
// start-up. Nothing that is not its own, or that a link points to, is changed.
#include "ProgramCopy.h"
#include "DataFolder.h"
#include "GameKey.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "ScriptedBoxes.h"
#include "Startup.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// The permission bits of path itself, not of what a link points to, in octal: "600".
QString ModeOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("missing");
    return QString::number(info.st_mode & 07777, 8);
}

void SetMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// The usual umask of a desktop session, for as long as the object lives.
class UsualUmask {
public:
    UsualUmask() : old(::umask(022)) {}
    ~UsualUmask() { ::umask(old); }

private:
    mode_t old;
};

// The real program, copied into a folder of its own (where it keeps its files), started and
// left after its first showing under the usual umask. The folder holds the files of an
// earlier run, made before they were kept private.
TEST(PrivateFiles, TheProgramKeepsItsOwnFilesPrivateAndLeavesTheRestAlone)
{
    if (DataFolderIsPerUser())
        GTEST_SKIP() << "the packaged build keeps its files in the per-user folder";
    TempDir folder;
    TempDir elsewhere;
    const QString program = folder.File("Tazmo");
    ASSERT_TRUE(CopyProgram(program));
    SetMode(program, 0755);
    SetMode(folder.Path(), 0755);
    folder.Write("Tazmo.ifo", "Ann Example\r\nannie\r\nann@example.org\r\n0123\r\nMain Street 1\r\n");
    ASSERT_TRUE(QDir().mkpath(folder.File("outbox/refused")));
    folder.Write("outbox/20261215T091244000Z-0123456789ab.eml", "kept\r\n");
    folder.Write("results.qxf", "a companion program's file\r\n");
    elsewhere.Write("other.txt", "not the program's\r\n");
    SetMode(elsewhere.File("other.txt"), 0644);
    ASSERT_TRUE(QFile::link(elsewhere.File("other.txt"), folder.File("Tazmo.his")));
    folder.Write("Tazmo.clk", "finished,level,stage,ms,square,hit,dx,dy\r\n");
    const TFileValue<TGameKey> key = TGameKey::LoadOrCreate(folder.File("Tazmo.key"));
    ASSERT_TRUE(key.Ok()) << key.Message().toStdString();
    for (const char *name : {"Tazmo.ifo", "Tazmo.clk", "Tazmo.key", "outbox/20261215T091244000Z-0123456789ab.eml",
                             "results.qxf"})
        SetMode(folder.File(name), 0644);
    for (const char *name : {"outbox", "outbox/refused"})
        SetMode(folder.File(name), 0755);

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", folder.Path());
    env.insert("TAZMO_QUIT_AFTER_SHOW", "1");
    env.insert("QT_LOGGING_RULES", "tazmo.files=true");
    run.setProcessEnvironment(env);
    {
        const UsualUmask umask;
        run.start(program, {});
    }
    ASSERT_TRUE(run.waitForFinished(60000));
    ASSERT_EQ(run.exitStatus(), QProcess::NormalExit);
    const QString log = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_EQ(run.exitCode(), 0) << log.toStdString();

    // Written in this run: a new "Tazmo.sco", and "Tazmo.ifo" in place of the earlier one.
    EXPECT_EQ(ModeOf(folder.File("Tazmo.sco")), "600");
    EXPECT_EQ(ModeOf(folder.File("Tazmo.ifo")), "600");
    EXPECT_EQ(folder.Read("Tazmo.ifo"), QByteArray("Ann Example\r\nannie\r\nann@example.org\r\n0123\r\nMain Street 1\r\n"));
    // Kept from the earlier run, each told in the log.
    for (const char *name : {"Tazmo.clk", "Tazmo.key"}) {
        EXPECT_EQ(ModeOf(folder.File(name)), "600") << name;
        EXPECT_TRUE(log.contains("made private (was 644): " + folder.File(name))) << log.toStdString();
    }
    EXPECT_EQ(ModeOf(folder.File("outbox")), "700");
    EXPECT_EQ(ModeOf(folder.File("outbox/refused")), "700");
    // Not the program's to change: its own folder and itself, a companion file, and the file
    // a link in its name's place points to.
    EXPECT_TRUE(QFileInfo(folder.File("Tazmo.his")).isSymLink());
    EXPECT_EQ(ModeOf(folder.Path()), "755");
    EXPECT_EQ(ModeOf(program), "755");
    EXPECT_EQ(ModeOf(folder.File("results.qxf")), "644");
    EXPECT_EQ(ModeOf(elsewhere.File("other.txt")), "644");
}

// The per-user data folder, and every parent made with it, is its user's alone (the XDG
// rule); one made open by an earlier version is closed.
class PrivateDataFolder : public ::testing::Test {
protected:
    PrivateDataFolder()
    {
        env.Set("HOME", home.Path().toLocal8Bit());
        env.Unset("XDG_DATA_HOME");
        env.Set("XDG_CONFIG_HOME", home.File(".config").toLocal8Bit());
    }
    TempDir home;
    ScopedEnv env;
    ScriptedBoxes boxes;
    UsualUmask umask;
};

TEST_F(PrivateDataFolder, IsMadeWithItsParentsForItsUserAlone)
{
    ShowStartupProblems(PerUserDataFolder());
    for (const char *folder : {".local", ".local/share", ".local/share/Zelvix", ".local/share/Zelvix/Tazmo"})
        EXPECT_EQ(ModeOf(home.File(folder)), "700") << folder;
    EXPECT_TRUE(boxes.Log.empty());
}

TEST_F(PrivateDataFolder, OneMadeOpenBeforeIsClosedWithTheFilesInIt)
{
    const QString folder = PerUserDataFolder();
    ASSERT_TRUE(QDir().mkpath(folder + "outbox"));
    home.Write(".local/share/Zelvix/Tazmo/Tazmo.ifo", "Ann Example\r\n\r\n\r\n\r\n\r\n");
    SetMode(folder + "Tazmo.ifo", 0644);
    SetMode(folder + "outbox", 0755);
    SetMode(folder, 0755);
    SetMode(home.File(".local/share"), 0755);
    ShowStartupProblems(folder);
    EXPECT_EQ(ModeOf(folder), "700");
    EXPECT_EQ(ModeOf(folder + "Tazmo.ifo"), "600");
    EXPECT_EQ(ModeOf(folder + "outbox"), "700");
    // Folders above the data folder that were there already are the user's business.
    EXPECT_EQ(ModeOf(home.File(".local/share")), "755");
    EXPECT_TRUE(boxes.Log.empty());
}
}
