#pragma once
// The player details dialog: shows, checks and edits the five entries of the player record.
#include "UserInfo_Class.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmUserInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfrmUserInfo(QWidget *parent = nullptr);

    // Binds the record (not owned) and fills the boxes from it.
    void SetUserInfo(TUserInfo &Info);

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *edtName = nullptr;
    QLineEdit *edtNicName = nullptr;
    QLineEdit *edtAddress = nullptr;
    QLineEdit *edtPhone = nullptr;
    QLineEdit *edtEmail = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    void btnOkClick();

private:
    TUserInfo *PlayerInfo = nullptr;
};

extern TfrmUserInfo *frmUserInfo;
