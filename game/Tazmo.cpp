// The program's main routine: the title, the main window (the other two are made when first
// used), the message loop, and the windows destroyed in the original order, the main one last
// (TProgramWindows).
#include "Application.h"
#include "DataFolder.h"
#include "ProgramWindows.h"
#include "Startup.h"

#include <QTimer>

int main(int argc, char **argv)
{
    // The data files hold the player's name, address and phone: nobody else may read them.
    KeepNewFilesPrivate();
    // --help, --version and a refused command line end the run before any window exists.
    if (const std::optional<int> exitCode = HandleCommandLine(argc, argv))
        return *exitCode;

    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Zelvix Tazmo"));
    // Without a home there is nowhere to keep the files: the player is told, nothing is written.
    if (const std::optional<int> exitCode = RefuseWithoutDataFolder())
        return *exitCode;

    // The settings are read once, here, and handed to the windows that use them.
    TfrmMain::TOptions options;
    options.Settings = TSettings::FromEnvironment();
    TProgramWindows windows(options);
    // The data folder is made on first start; its problems and the settings file's show here.
    const QString dataFolder = windows.Main().appPath();
    const bool folderReady = ShowStartupProblems(dataFolder);
    // The details dialog and the submission window are made when first used.

    // A log-out, a hang-up or Ctrl+C ends the run as closing the window does: a mail
    // operation stops, the files are written, and the loop ends.
    windows.EndOnSignals(app);

    // What changed about the install's key is told once the window is up, before the
    // instructions: it needs the signing library, which the first showing does without.
    if (folderReady)
        QTimer::singleShot(0, &app, [dataFolder] { ShowKeyNotices(dataFolder); });
    windows.Main().show();
    // For start-up measurements: leave as soon as the first showing has been handled.
    if (qEnvironmentVariableIsSet("TAZMO_QUIT_AFTER_SHOW"))
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    const int result = app.exec();
    windows.Close();
    return result;
}
