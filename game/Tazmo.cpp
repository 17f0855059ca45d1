// The program's main routine: the title, the three windows in order, the message loop, and
// the windows destroyed in the reverse order.
#include "Application.h"
#include "Main.h"
#include "SendScore.h"
#include "UserInfo.h"

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Zelvix Tazmo"));

    frmMain = new TfrmMain;
    frmUserInfo = new TfrmUserInfo;
    frmSendScore = new TfrmSendScore;

    frmMain->show();
    const int result = app.exec();

    delete frmSendScore;
    frmSendScore = nullptr;
    delete frmUserInfo;
    frmUserInfo = nullptr;
    delete frmMain;
    frmMain = nullptr;
    return result;
}
