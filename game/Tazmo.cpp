// The program's main routine: the title, the three windows in order, the message loop, and
// the windows destroyed in the reverse order.
#include "Application.h"
#include "Main.h"
#include "SendScore.h"
#include "UserInfo.h"

#include <QTimer>

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Zelvix Tazmo"));

    frmMain = new TfrmMain;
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
