#pragma once
// The player details dialog: shows, checks and edits the five entries of the player record.
// Its opener binds the record with SetUserInfo, shows it with Boxes().ShowModal and saves
// the record when the result is OK; the dialog itself never saves.
#include "UserInfo_Class.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmUserInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfrmUserInfo(QWidget *parent = nullptr);

    // Binds the record (not owned) and fills the boxes from it. A record with fewer than five
    // entries fails with the list-index error at the first missing one in the fill order;
    // the boxes filled before it keep their new texts.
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

    // Checks the boxes, writes them back to the record and closes the dialog with OK; a
    // failed check tells the player and leaves the dialog open and the record untouched.
    void btnOkClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void createRows();
    void createButtons();
    bool checkBoxes();
    void writeBack();
    void centreOnScreen();

    TUserInfo *PlayerInfo = nullptr;
};

// Null until first asked for: the first screen does without the dialog.
extern TfrmUserInfo *frmUserInfo;
// The details dialog, made on first use; the main routine deletes it at the end.
TfrmUserInfo &UserInfoWindow();
