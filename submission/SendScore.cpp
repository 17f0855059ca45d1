#include "SendScore.h"

TfrmSendScore *frmSendScore = nullptr;

TfrmSendScore::TfrmSendScore(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Send your score to Zelvix"));
}
