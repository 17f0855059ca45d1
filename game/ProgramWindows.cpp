#include "ProgramWindows.h"

#include "Application.h"
#include "Boxes.h"
#include "Parts.h"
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
    if (const TMailPart *mail = MailPartIfLoaded())
        mail->Leave();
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
    if (const TMailPart *mail = MailPartIfLoaded())
        mail->CloseWindow();
    delete frmUserInfo;
    frmUserInfo = nullptr;
}
