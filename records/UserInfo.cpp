#include "UserInfo.h"

#include "Application.h"
#include "Boxes.h"
#include "Guard.h"
#include "Nickname.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QValidator>

TfrmUserInfo *frmUserInfo = nullptr;

TfrmUserInfo &UserInfoWindow()
{
    if (!frmUserInfo)
        frmUserInfo = new TfrmUserInfo;
    return *frmUserInfo;
}

namespace {
// The window is 330 x 208 with its frame; the client area leaves room for a 4-pixel border
// on each side and a 19-pixel caption.
constexpr QSize OuterSize(330, 208);
constexpr QSize ClientSize(322, 181);

constexpr int LabelLeft = 16;
constexpr int EditLeft = 104;
constexpr QSize EditSize(201, 21);
constexpr int ButtonTop = 144;
constexpr QSize ButtonSize(81, 28);
constexpr int OkLeft = 136;
constexpr int CancelLeft = 224;

// Top to bottom, which is also the tab order.
struct Row {
    int top;
    const char *caption;
    QLabel *TfrmUserInfo::*label;
    QLineEdit *TfrmUserInfo::*edit;
};
// Text pasted into a box loses its line breaks: each one (CR LF, CR or LF) and every other
// control character becomes one space, so the record never gets an entry it cannot keep.
class TOneLine final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override
    {
        QString line;
        line.reserve(input.size());
        int newPos = pos;
        for (int i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            if (c == u'\r' && i + 1 < input.size() && input.at(i + 1) == u'\n') {
                if (i < pos)
                    --newPos;
                continue;  // the CR of a CR LF pair goes; its LF turns into the space
            }
            line += TUserInfo::FitsAnEntry(QString(c)) ? c : QChar(u' ');
        }
        input = line;
        pos = qBound(0, newPos, int(line.size()));
        return Acceptable;
    }
};

constexpr Row Rows[] = {
    {16, "Name", &TfrmUserInfo::Label5, &TfrmUserInfo::edtName},
    {40, "Nic Name", &TfrmUserInfo::Label3, &TfrmUserInfo::edtNicName},
    {64, "Address", &TfrmUserInfo::Label2, &TfrmUserInfo::edtAddress},
    {88, "Phone", &TfrmUserInfo::Label1, &TfrmUserInfo::edtPhone},
    {112, "E-Mail Address ", &TfrmUserInfo::Label6, &TfrmUserInfo::edtEmail},
};
}

TfrmUserInfo::TfrmUserInfo(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("User Info"));
    setFont(FormFont());
    setFixedSize(ClientSize);
    createRows();
    createButtons();

    QWidget *previous = edtName;
    for (QWidget *next : {static_cast<QWidget *>(edtNicName), static_cast<QWidget *>(edtAddress),
                          static_cast<QWidget *>(edtPhone), static_cast<QWidget *>(edtEmail),
                          static_cast<QWidget *>(btnOk), static_cast<QWidget *>(btnCancel)}) {
        setTabOrder(previous, next);
        previous = next;
    }
}

void TfrmUserInfo::createRows()
{
    for (const Row &row : Rows) {
        QLabel *label = new QLabel(QString::fromLatin1(row.caption), this);
        label->move(LabelLeft, row.top);
        label->adjustSize();
        QLineEdit *edit = new QLineEdit(this);
        edit->setGeometry(QRect(QPoint(EditLeft, row.top), EditSize));
        edit->setValidator(new TOneLine(edit));
        this->*row.label = label;
        this->*row.edit = edit;
    }
}

void TfrmUserInfo::createButtons()
{
    btnOk = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    btnOk->setGeometry(QRect(QPoint(OkLeft, ButtonTop), ButtonSize));
    btnOk->setAutoDefault(true);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, [this] { Guard([this] { btnOkClick(); }); });

    btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                QStringLiteral("Cancel"), this);
    btnCancel->setGeometry(QRect(QPoint(CancelLeft, ButtonTop), ButtonSize));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmUserInfo::SetUserInfo(TUserInfo &Info)
{
    PlayerInfo = &Info;
    edtName->setText(Info.GetField(TUserInfo::NameIndex));
    edtEmail->setText(Info.GetField(TUserInfo::EmailIndex));
    edtPhone->setText(Info.GetField(TUserInfo::PhoneIndex));
    edtAddress->setText(Info.GetField(TUserInfo::AddressIndex));
    edtNicName->setText(Info.GetField(TUserInfo::NicNameIndex));
}

void TfrmUserInfo::btnOkClick()
{
    if (!checkBoxes())
        return;
    writeBack();
    accept();
}

bool TfrmUserInfo::checkBoxes()
{
    using Check = TUserInfo::TDetailsCheck;
    switch (TUserInfo::CheckDetails(edtName->text(), edtNicName->text(), edtEmail->text(), edtPhone->text(),
                                    edtAddress->text())) {
    case Check::Complete:
        // The league's rule for nicknames, told before the score is sent rather than after.
        if (const auto problem = NicknameProblem(edtNicName->text())) {
            Boxes().ShowMessage(QStringLiteral("The nickname cannot be used: %1").arg(*problem));
            return false;
        }
        return true;
    case Check::NoName: Boxes().ShowMessage(QStringLiteral("Must enter a name")); break;
    case Check::NoNicName: Boxes().ShowMessage(QStringLiteral("Must enter a nicname")); break;
    case Check::NoWayToReach:
        Boxes().ShowMessage(QStringLiteral("Must enter one of these three : EMail, Phone or Address"));
        break;
    }
    return false;
}

void TfrmUserInfo::writeBack()
{
    // Shown without a record there is nothing to write back to.
    if (!PlayerInfo)
        return;
    PlayerInfo->SetField(TUserInfo::NameIndex, edtName->text());
    PlayerInfo->SetField(TUserInfo::EmailIndex, edtEmail->text());
    PlayerInfo->SetField(TUserInfo::PhoneIndex, edtPhone->text());
    PlayerInfo->SetField(TUserInfo::AddressIndex, edtAddress->text());
    PlayerInfo->SetField(TUserInfo::NicNameIndex, edtNicName->text());
}

void TfrmUserInfo::showEvent(QShowEvent *event)
{
    // Each opening starts centred; a restore from the task bar keeps where the player put it.
    if (!event->spontaneous())
        centreOnScreen();
    QDialog::showEvent(event);
}

void TfrmUserInfo::centreOnScreen()
{
    move(CentredIn(screen()->geometry(), OuterSize));
}
