#include "ProgramWindows.h"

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
