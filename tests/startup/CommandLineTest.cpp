// The command line of the built program, run as a child process: --help and --version print
// the name, the version and the data folder and exit 0, --help-all Qt's options too, an
// unknown option, an argument or a Qt option without its value gets one line on stderr and
// exit code 2, Qt's own options keep working, and no display is needed.
#include "DataFolder.h"
#include "GameKey.h"
#include "ProgramCopy.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {
const QString Program = QStringLiteral(TAZMO_PROGRAM);

struct TRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// Runs the program with no display at all unless the environment given says otherwise.
TRun RunProgram(const QString &program, const QStringList &arguments,
               QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    TRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "the program did not finish: " << arguments.join(' ').toStdString();
        return run;
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << arguments.join(' ').toStdString();
    run.ExitCode = process.exitCode();
    run.Out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.Err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// The child has the test's HOME and XDG_DATA_HOME, so the packaged build names the same folder.
QString About(const QString &program)
{
    const QString folder = DataFolderIsPerUser() ? PerUserDataFolder()
                                                 : QFileInfo(program).absolutePath() + u'/';
    return QStringLiteral("Zelvix Tazmo " TAZMO_VERSION "\nData folder: %1\n").arg(folder);
}

struct InfoCase {
    const char *Name;
    QStringList Arguments;
    bool Help;
    bool QtOptions = false;  // the help lists Qt's own options
};

class InformativeOption : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InformativeOption, PrintsNameVersionAndDataFolderAndExitsZero)
{
    const TRun run = RunProgram(Program, GetParam().Arguments);
    EXPECT_EQ(run.ExitCode, 0);
    if (GetParam().Help) {
        EXPECT_TRUE(run.Out.startsWith(About(Program))) << run.Out.toStdString();
        EXPECT_TRUE(run.Out.contains("--version"));
        EXPECT_TRUE(run.Out.contains("Usage:"));
        for (const char *option : {"--platform <platformName[:options]>", "--qwindowtitle <title>", "--reverse"})
            EXPECT_EQ(run.Out.contains(QString::fromLatin1(option)), GetParam().QtOptions) << option;
    } else {
        EXPECT_EQ(run.Out, About(Program));
    }
    EXPECT_EQ(run.Err, QString());
}

const InfoCase InfoCases[] = {
    {"Version", {"--version"}, false},
    {"ShortVersion", {"-v"}, false},
    {"Help", {"--help"}, true},
    {"ShortHelp", {"-h"}, true},
    {"HelpAll", {"--help-all"}, true, true},
    {"HelpAllAfterQtsOptions", {"-display", ":1", "-style", "fusion", "--help-all"}, true, true},
    {"AfterQtsPlatformOption", {"-platform", "offscreen", "--version"}, false},
    {"AfterQtsStyleOptions", {"-style", "fusion", "-reverse", "--help"}, true},
    {"AfterQtsX11Options", {"-display", ":1", "-name", "tazmo", "-visual", "33", "-qwindowtitle", "T", "--version"}, false},
    {"AfterQtsOptionsWithTwoDashes", {"--display", ":1", "--qwindowtitle", "T", "--platform", "offscreen", "-v"}, false},
    {"AfterQtsJoinedValues", {"-style=fusion", "-stylesheet=none.qss", "-widgetcount", "--version"}, false},
    {"AfterQtsWindowOptions", {"-qwindowgeometry", "100x100+5+5", "-qwindowicon", "i.png", "-session", "s1",
                               "-platformtheme", "gtk3", "-title", "T", "-geometry", "1x1", "-icon", "i", "-h"}, true},
};
INSTANTIATE_TEST_SUITE_P(CommandLine, InformativeOption, ::testing::ValuesIn(InfoCases),
                         [](const auto &info) { return std::string(info.param.Name); });

struct RefusedCase {
    const char *Name;
    QStringList Arguments;
    const char *Named;  // what the message names
};

class RefusedCommandLine : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandLine, GetsOneLineOnStderrAndExitCodeTwo)
{
    const TRun run = RunProgram(Program, GetParam().Arguments);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Out, QString());
    EXPECT_EQ(run.Err.count(u'\n'), 1) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.endsWith(u'\n'));
    EXPECT_TRUE(run.Err.contains(QString::fromLatin1(GetParam().Named))) << run.Err.toStdString();
}

const RefusedCase RefusedCases[] = {
    {"UnknownLongOption", {"--fullscreen"}, "fullscreen"},
    {"UnknownShortOption", {"-x"}, "'x'"},
    {"UnknownAfterQtsOption", {"-platform", "offscreen", "--bogus"}, "bogus"},
    {"UnknownBeforeVersion", {"--bogus", "--version"}, "bogus"},
    {"Argument", {"game.sco"}, "game.sco"},
    {"AnOptionAfterTheEndOfOptions", {"--", "--version"}, "--version"},
    // Qt's own options without their value: the platform's would abort the program.
    {"BarePlatform", {"-platform"}, "Missing value after '-platform'"},
    {"BarePlatformAfterVersion", {"--version", "--platform"}, "Missing value after '--platform'"},
    {"BareDisplay", {"-display"}, "Missing value after '-display'"},
    {"BareWindowTitle", {"-name", "tazmo", "-qwindowtitle"}, "Missing value after '-qwindowtitle'"},
    {"BareStyle", {"-style"}, "Missing value after '-style'"},
};
INSTANTIATE_TEST_SUITE_P(CommandLine, RefusedCommandLine, ::testing::ValuesIn(RefusedCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// The game starts with Qt's own options as any Qt program does: shown, then left at once.
class QtsOwnOptions : public ::testing::TestWithParam<QStringList> {};

TEST_P(QtsOwnOptions, StartTheGame)
{
    // A copy in a folder of its own, which keeps its files beside itself.
    TempDir folder;
    const QString copy = folder.File("Tazmo");
    ASSERT_TRUE(CopyProgram(copy));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", folder.Path());
    env.insert("TAZMO_QUIT_AFTER_SHOW", "1");
    const TRun run = RunProgram(copy, QStringList{"-platform", "offscreen"} + GetParam(), env);
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_EQ(run.Out, QString());
    EXPECT_TRUE(folder.Exists(DataFolderIsPerUser() ? ".local/share/Zelvix/Tazmo/Tazmo.sco" : "Tazmo.sco"));
}

INSTANTIATE_TEST_SUITE_P(CommandLine, QtsOwnOptions,
                         ::testing::Values(QStringList{"-display", ":1", "-name", "tazmo", "-visual", "33",
                                                       "-qwindowtitle", "Reflexes"},
                                           QStringList{"-style", "fusion", "-reverse", "-stylesheet=none.qss"},
                                           QStringList{"--qwindowgeometry", "504x384+10+10", "-session", "s1",
                                                       "-title", "T", "-geometry", "1x1"}),
                         [](const auto &info) {
                             return std::string(info.index == 0 ? "X11" : info.index == 1 ? "Widgets" : "Window");
                         });

// A copy of the program in a folder of its own starts with Qt's -platform option, shows its
// main window and keeps its files beside itself, never in the per-user folder.
TEST(CommandLine, QtsOwnOptionsStartTheGameAndACopiedFolderStaysPortable)
{
    if (DataFolderIsPerUser())
        GTEST_SKIP() << "the packaged build keeps its files in the per-user folder";
    TempDir folder;
    TempDir home;
    const QString copy = folder.File("Tazmo");
    ASSERT_TRUE(CopyProgram(copy));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.Path());
    env.remove("XDG_DATA_HOME");
    env.insert("TAZMO_QUIT_AFTER_SHOW", "1");
    const TRun run = RunProgram(copy, {"-platform", "offscreen"}, env);
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(folder.Exists("Tazmo.sco"));
    EXPECT_TRUE(folder.Exists("Tazmo.ifo"));
    EXPECT_FALSE(QFileInfo::exists(home.File(".local/share/Zelvix")));
    EXPECT_EQ(RunProgram(copy, {"--version"}).Out, About(copy));
}

// The first screen needs none of the parts loaded later: a copy without them starts. With a
// key file in its folder the start tells what changed about the key after the first showing,
// through the mail part, which then remembers the key's public half.
TEST(CommandLine, TheFirstScreenNeedsNoPartAndTheKeyIsCheckedThroughTheMailPart)
{
    if (DataFolderIsPerUser())
        GTEST_SKIP() << "the packaged build keeps its files in the per-user folder";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TAZMO_QUIT_AFTER_SHOW", "1");
    TempDir bare;
    ASSERT_TRUE(QFile::copy(Program, bare.File("Tazmo")));
    TRun run = RunProgram(bare.File("Tazmo"), {"-platform", "offscreen"}, env);
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(bare.Exists("Tazmo.sco"));

    TempDir folder;
    ASSERT_TRUE(CopyProgram(folder.File("Tazmo")));
    const TFileValue<TGameKey> key = TGameKey::LoadOrCreate(folder.File("Tazmo.key"));
    ASSERT_TRUE(key.Ok()) << key.Message().toStdString();
    run = RunProgram(folder.File("Tazmo"), {"-platform", "offscreen"}, env);
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(folder.Exists("Tazmo.pub"));
}
}
