#pragma once
// The submission window's controls and mail component for tests and the screenshot tool, as a
// player or a test set-up reaches them; the program itself touches none of them from outside.
#include "SendScore.h"

class TSendScorePeer {
public:
    explicit TSendScorePeer(TfrmSendScore &window) : window(window) {}

    QPushButton *btnSendScore() const { return window.btnSendScore; }
    QPushButton *btnChange() const { return window.btnChange; }
    QPushButton *btnCancel() const { return window.btnCancel; }
    QPlainTextEdit *Memo1() const { return window.Memo1; }
    QStatusBar *barStatus() const { return window.barStatus; }
    TNMSMTP &NMSMTP1() const { return window.NMSMTP1; }

private:
    TfrmSendScore &window;
};

inline TSendScorePeer Peer(TfrmSendScore &window)
{
    return TSendScorePeer(window);
}

inline TSendScorePeer Peer(TfrmSendScore *window)
{
    return TSendScorePeer(*window);
}
