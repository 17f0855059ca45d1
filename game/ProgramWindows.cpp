#include "ProgramWindows.h"

#include "Application.h"
#include "Boxes.h"
#include "SendScore.h"
#include "UserInfo.h"

TProgramWindows::TProgramWindows(const TfrmMain::TOptions &options)
{
    frmMain = new TfrmMain(options);
}

TProgramWindows::~TProgramWindows()
{
    Close();
}

void TProgramWindows::Leave()
{
    if (frmSendScore && frmSendScore->isVisible())
        frmSendScore->reject();
    if (frmMain)
        frmMain->SaveFiles();
}

void TProgramWindows::EndOnSignals(TApplication &app)
{
    app.OnTerminationSignal([this] {
        // Nobody may be there to answer a box, and whoever sent the signal waits for the end:
        // what the boxes would say goes to the terminal. A box already up closes as the loops end.
        AnswerBoxesAtOnce();
        Leave();
        QCoreApplication::quit();
    });
}

void TProgramWindows::Close()
{
    // The files first: the submission window's goodbye to the server comes after.
    if (frmMain)
        frmMain->SaveFiles();
    CloseDialogs();
    delete frmMain;
    frmMain = nullptr;
}

void TProgramWindows::CloseDialogs()
{
    delete frmSendScore;
    frmSendScore = nullptr;
    delete frmUserInfo;
    frmUserInfo = nullptr;
}
