// The program's main routine: the title, the three windows in order, the message loop, and
// the windows destroyed in the reverse order.
#include "Application.h"
#include "Main.h"
#include "SendScore.h"
#include "Startup.h"
#include "UserInfo.h"

#include <QTimer>

int main(int argc, char **argv)
{
    // --help, --version and a refused command line end the run before any window exists.
    if (const std::optional<int> exitCode = HandleCommandLine(argc, argv))
        return *exitCode;

    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Zelvix Tazmo"));

    frmMain = new TfrmMain;
    // The data folder is made on first start; its problems and the settings file's show here.
    ShowStartupProblems(frmMain->AppPath);
    frmUserInfo = new TfrmUserInfo;
    frmSendScore = new TfrmSendScore;

    frmMain->show();
    // For start-up measurements: leave as soon as the first showing has been handled.
    if (qEnvironmentVariableIsSet("TAZMO_QUIT_AFTER_SHOW"))
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    const int result = app.exec();

    delete frmSendScore;
    frmSendScore = nullptr;
    delete frmUserInfo;
    frmUserInfo = nullptr;
    delete frmMain;
    frmMain = nullptr;
    return result;
}
