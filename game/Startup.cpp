#include "Startup.h"

#include "Boxes.h"
#include "DataFolder.h"
#include "Errors.h"
#include "GameKey.h"
#include "Guard.h"
#include "Parts.h"
#include "Settings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

QString programName(const char *argv0)
{
    return QFileInfo(QString::fromLocal8Bit(argv0)).fileName();
}

QString aboutText()
{
    const QString folder = DataFolder();
    return QStringLiteral("Zelvix Tazmo %1\nData folder: %2\n")
        .arg(QStringLiteral(TAZMO_VERSION), folder.isEmpty() ? DataFolderProblem() : folder);
}

// The options Qt's application objects and the X11 platform take out of the command line
// (Qt 6), with one or two leading dashes. The platform is not known before the application
// object exists, so the X11 ones are set aside whatever the platform will be.
struct TQtOption {
    const char *Name;
    bool TakesValue;
    bool TakesJoinedValue;  // also "-name=value"
};
constexpr TQtOption QtOptions[] = {
    {"platform", true, false},    {"platformpluginpath", true, false}, {"platformtheme", true, false},
    {"plugin", true, false},      {"qwindowgeometry", true, false},    {"qwindowicon", true, false},
    {"qwindowtitle", true, false}, {"session", true, false},           {"style", true, true},
    {"stylesheet", true, true},   {"qmljsdebugger", true, true},       {"reverse", false, false},
    {"widgetcount", false, false}, {"testability", false, false},
    // The X11 platform's own.
    {"display", true, false},     {"name", true, false},               {"visual", true, false},
    {"title", true, false},       {"geometry", true, false},           {"icon", true, false},
    {"nograb", false, false},     {"dograb", false, false},
};

// The Qt option an argument names ("-display", "--style=fusion"), or null; joined tells
// whether its value came with it.
const TQtOption *qtOption(const char *argument, bool &joined)
{
    if (argument[0] != '-')
        return nullptr;
    const char *name = argument + (argument[1] == '-' ? 2 : 1);
    for (const TQtOption &option : QtOptions) {
        const std::size_t length = std::strlen(option.Name);
        if (std::strncmp(name, option.Name, length) != 0)
            continue;
        joined = name[length] == '=';
        if (name[length] == '\0' || (joined && option.TakesJoinedValue))
            return &option;
    }
    return nullptr;
}

// The arguments with Qt's options and their values set aside, for the program's own parser;
// the application object takes them from argv later. Sets missing to a Qt option that lacks
// its value.
QStringList withoutQtOptions(int argc, char **argv, QString &missing)
{
    QStringList rest{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i) {
        // Everything after "--" is an argument, never an option.
        if (std::strcmp(argv[i], "--") == 0) {
            for (; i < argc; ++i)
                rest << QString::fromLocal8Bit(argv[i]);
            break;
        }
        bool joined = false;
        const TQtOption *option = qtOption(argv[i], joined);
        if (!option) {
            rest << QString::fromLocal8Bit(argv[i]);
        } else if (option->TakesValue && !joined && ++i >= argc) {
            missing = QString::fromLocal8Bit(argv[argc - 1]);
            break;
        }
    }
    return rest;
}

// --help-all: Qt's parser prints its help with Qt's options, which only a GUI application
// object knows, and ends the program. This one is headless, so that no display is needed.
[[noreturn]] void printHelpWithQtOptions(QCommandLineParser &parser, const QString &argv0)
{
    static char platformOption[] = "-platform";
    static char offscreen[] = "offscreen";
    const QByteArray program = argv0.toLocal8Bit();
    std::vector<char *> arguments{const_cast<char *>(program.constData()), platformOption, offscreen, nullptr};
    int count = 3;
    // The headless object's own complaints (no runtime folder ...) are not the user's concern.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication probe(count, arguments.data());
    QCoreApplication::setApplicationVersion(QStringLiteral(TAZMO_VERSION));
    print(stdout, aboutText() + u'\n');
    parser.process(QStringList{argv0, QStringLiteral("--help-all")});
    std::exit(0);
}

// tazmo --export FILE, by the progress part; a part that cannot be loaded is said on stderr.
int exportWith(const QString &program, const QString &target)
{
    try {
        return ProgressPart().ExportFromCommandLine(program, target);
    } catch (const EPlatformError &e) {
        print(stderr, QStringLiteral("%1: %2: %3\n").arg(program, e.Message(), e.Reason()));
        return 1;
    }
}

std::optional<int> parse(int argc, char **argv)
{
    const QString program = programName(argv[0]);
    const auto refuse = [&](const QString &why) {
        print(stderr, QStringLiteral("%1: %2 Try '%1 --help'.\n").arg(program, why));
        return 2;
    };
    QString missing;
    const QStringList arguments = withoutQtOptions(argc, argv, missing);
    if (!missing.isEmpty())
        return refuse(QStringLiteral("Missing value after '%1'.").arg(missing));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A mouse-reflex game: click the black squares through twelve timed stages.\n"
        "Qt's own options (-platform, -style, -reverse ...) are accepted as well; --help-all lists them."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption exportTo(
        QStringLiteral("export"),
        QStringLiteral("Writes every game and every click into FILE and ends, without a window: "
                       "FILE.json holds the game records, FILE.csv the history and FILE-clicks.csv the click log."),
        QStringLiteral("FILE"));
    parser.addOption(exportTo);
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(QStringLiteral("help-all")))
        printHelpWithQtOptions(parser, arguments.constFirst());
    if (!parser.isSet(help) && !parser.isSet(version)) {
        if (parser.isSet(exportTo)) {
            // The data folder is found through an application object; a headless one will do.
            int count = 1;
            QCoreApplication headless(count, argv);
            return exportWith(program, parser.value(exportTo));
        }
        return std::nullopt;
    }
    // The parser's help names the program as it was called, which takes an application object;
    // one without a platform will do.
    int count = 1;
    QCoreApplication probe(count, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(TAZMO_VERSION));
    print(stdout, parser.isSet(help) ? aboutText() + u'\n' + parser.helpText() : aboutText());
    return 0;
}

// The data files of earlier runs, made before they were kept private; new ones are private
// from the start (KeepNewFilesPrivate()). The outbox folders keep every kept mail private.
void keepEarlierFilesPrivate(const QString &dataFolder)
{
    for (const char *name : {"Tazmo.sco", "Tazmo.ifo", "Tazmo.his", "Tazmo.clk", TGameKey::FileName, KnownKeyFileName})
        MakePrivate(dataFolder + QLatin1StringView(name));
    MakePrivate(OutboxFolder(dataFolder));
    MakePrivate(RefusedOutboxFolder(dataFolder));
}
}

std::optional<int> HandleCommandLine(int argc, char **argv)
{
    // Started without arguments, as from the menu: nothing to read.
    if (argc <= 1)
        return std::nullopt;
    return parse(argc, argv);
}

std::optional<int> RefuseWithoutDataFolder()
{
    const QString problem = DataFolderProblem();
    if (problem.isEmpty())
        return std::nullopt;
    print(stderr, QStringLiteral("%1: %2\n").arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                                                  ErrorBoxText(problem)));
    // Shown from the message loop, so that a run that leaves after its first showing
    // (TAZMO_QUIT_AFTER_SHOW) leaves this box too.
    QTimer::singleShot(0, qApp, [problem] {
        ShowFileProblem(TFileProblem{QString(), problem, QString()});
        QCoreApplication::exit(1);
    });
    if (qEnvironmentVariableIsSet("TAZMO_QUIT_AFTER_SHOW"))
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
    QCoreApplication::exec();
    return 1;
}

std::vector<TFileResult> StartupFileProblems(const QString &dataFolder)
{
    std::vector<TFileResult> problems;
    const QString folderProblem = CreateDataFolder(dataFolder);
    if (folderProblem.isEmpty())
        keepEarlierFilesPrivate(dataFolder);
    else
        problems.push_back(TFileProblem{dataFolder, folderProblem, QString()});
    for (const QString &problem : SettingsFileProblems())
        problems.push_back(TFileProblem{SettingsFilePath(), problem, QString()});
    return problems;
}

bool ShowStartupProblems(const QString &dataFolder)
{
    const std::vector<TFileResult> problems = StartupFileProblems(dataFolder);
    for (const TFileResult &problem : problems)
        ShowFileProblem(problem);
    return problems.empty() || problems.front().File() != dataFolder;
}

void ShowKeyNotices(const QString &dataFolder)
{
    // Without a key file or its remembered half there is nothing to tell, and the signing
    // library stays unloaded.
    if (!KeyNoticesPossible(dataFolder))
        return;
    Guard([&] {
        for (const QString &notice : MailPart().KeyIdentityNotices(dataFolder))
            Guard([&] { Boxes().ShowMessage(notice); });
    });
}
