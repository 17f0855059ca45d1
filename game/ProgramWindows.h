#pragma once
// The program's windows and the order they go in, written once: the main window is made at
// once, the details dialog and the submission window when first used; at the end the files are
// written first, then the submission window says goodbye to the server, then the details dialog
// and the main window go. The main routine, the tests and the screenshot tool all use it.
#include "Main.h"

class TApplication;

class TProgramWindows {
public:
    // Makes the main window (frmMain) with these options.
    explicit TProgramWindows(const TfrmMain::TOptions &options);
    ~TProgramWindows();
    TProgramWindows(const TProgramWindows &) = delete;
    TProgramWindows &operator=(const TProgramWindows &) = delete;

    TfrmMain &Main() const { return *frmMain; }

    // What a log-out or Ctrl+C does before the loop ends: a send in progress stops (a score the
    // player chose to send is kept in the outbox) and the files are written.
    void Leave();
    // A log-out (SIGTERM), a hang-up (SIGHUP) or Ctrl+C (SIGINT) ends the run as closing the
    // window does, without waiting for anyone: the boxes answer at once from then on
    // (AnswerBoxesAtOnce), Leave(), then the loop ends, open boxes and windows with it.
    void EndOnSignals(TApplication &app);
    // The end of the run: the files, then every window in the reverse order of its making.
    void Close();
    // The details dialog and the submission window alone, the submission window first.
    static void CloseDialogs();
};
