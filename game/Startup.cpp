#include "Startup.h"

#include "DataFolder.h"
#include "ExportCommand.h"
#include "Errors.h"
#include "Guard.h"
#include "Settings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <vector>

namespace {
void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

QString aboutText()
{
    return QStringLiteral("Zelvix Tazmo %1\nData folder: %2\n")
        .arg(QStringLiteral(TAZMO_VERSION), DataFolder());
}

std::optional<int> parse(const QString &program)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A mouse-reflex game: click the black squares through twelve timed stages.\n"
        "Qt's own options (-platform, -style, -reverse ...) are accepted as well."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption exportTo(
        QStringLiteral("export"),
        QStringLiteral("Writes every game and every click into FILE and ends, without a window: "
                       "FILE.json holds the game records, FILE.csv the history and FILE-clicks.csv the click log."),
        QStringLiteral("FILE"));
    parser.addOption(exportTo);
    if (!parser.parse(QCoreApplication::arguments())) {
        print(stderr, QStringLiteral("%1: %2 Try '%1 --help'.\n").arg(program, parser.errorText()));
        return 2;
    }
    if (!parser.positionalArguments().isEmpty()) {
        print(stderr, QStringLiteral("%1: Unexpected argument '%2'. Try '%1 --help'.\n")
                          .arg(program, parser.positionalArguments().constFirst()));
        return 2;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        print(stdout, aboutText() + u'\n' + parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, aboutText());
        return 0;
    }
    if (parser.isSet(exportTo))
        return ExportFromCommandLine(program, parser.value(exportTo));
    return std::nullopt;
}
}

std::optional<int> HandleCommandLine(int argc, char **argv)
{
    // Started without arguments, as from the menu: nothing to read, no second application object.
    if (argc <= 1)
        return std::nullopt;
    // An application object takes Qt's own options out of the arguments. This one is headless
    // (the last -platform wins), so --help works without a display; it is gone before the real
    // one is made.
    static char platformOption[] = "-platform";
    static char offscreen[] = "offscreen";
    std::vector<char *> arguments(argv, argv + argc);
    arguments.push_back(platformOption);
    arguments.push_back(offscreen);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    // The headless object's own complaints (no runtime folder ...) are not the user's concern:
    // the real application says them again if they matter. The refusal stays one line.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication probe(count, arguments.data());
    qInstallMessageHandler(previous);
    QCoreApplication::setApplicationVersion(QStringLiteral(TAZMO_VERSION));
    return parse(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName());
}

void ShowStartupProblems(const QString &dataFolder)
{
    QStringList problems;
    const QString folderProblem = CreateDataFolder(dataFolder);
    if (!folderProblem.isEmpty())
        problems << folderProblem;
    problems << SettingsFileProblems();
    for (const QString &problem : problems)
        Guard([&] { throw EPlatformError(problem); });
}
