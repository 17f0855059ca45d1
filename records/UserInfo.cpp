#include "UserInfo.h"

TfrmUserInfo *frmUserInfo = nullptr;

TfrmUserInfo::TfrmUserInfo(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("User Info"));
}

void TfrmUserInfo::SetUserInfo(TUserInfo &Info)
{
    PlayerInfo = &Info;
}

void TfrmUserInfo::btnOkClick()
{
}
