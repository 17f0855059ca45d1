// The player details dialog: its checks, what it writes back to the record, and how it ends,
// driven both by calls and by real key and mouse events inside its modal loop.
#include "RecordsTestSupport.h"
#include "ScriptedBoxes.h"
#include "UserInfo.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The boxes in record order: name, nickname, e-mail address, phone, address.
QStringList boxTexts(const TfrmUserInfo &dialog)
{
    return {dialog.edtName->text(), dialog.edtNicName->text(), dialog.edtEmail->text(),
            dialog.edtPhone->text(), dialog.edtAddress->text()};
}

void typeInto(TfrmUserInfo &dialog, const QStringList &texts)
{
    dialog.edtName->setText(texts[0]);
    dialog.edtNicName->setText(texts[1]);
    dialog.edtEmail->setText(texts[2]);
    dialog.edtPhone->setText(texts[3]);
    dialog.edtAddress->setText(texts[4]);
}

const QStringList OldRecord = {"Ann", "annie", "ann@example.org", "555", "Main St"};

TEST(UserInfoDialog, LayoutFollowsTheDesign)
{
    TfrmUserInfo dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("User Info"));
    EXPECT_EQ(dialog.font().pixelSize(), 11);
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());

    struct RowLayout {
        int top;
        QLabel *label;
        const char *caption;
        QLineEdit *edit;
    };
    const RowLayout rows[] = {
        {16, dialog.Label5, "Name", dialog.edtName},
        {40, dialog.Label3, "Nic Name", dialog.edtNicName},
        {64, dialog.Label2, "Address", dialog.edtAddress},
        {88, dialog.Label1, "Phone", dialog.edtPhone},
        {112, dialog.Label6, "E-Mail Address ", dialog.edtEmail},
    };
    for (const RowLayout &row : rows) {
        ASSERT_TRUE(row.label && row.edit) << row.caption;
        EXPECT_EQ(row.label->text(), QString::fromLatin1(row.caption));
        EXPECT_EQ(row.label->pos(), QPoint(16, row.top)) << row.caption;
        EXPECT_EQ(row.edit->geometry(), QRect(104, row.top, 201, 21)) << row.caption;
        EXPECT_EQ(row.edit->text(), QString()) << row.caption;
    }

    EXPECT_EQ(dialog.btnOk->text(), QStringLiteral("OK"));
    EXPECT_EQ(dialog.btnOk->geometry(), QRect(136, 144, 81, 28));
    EXPECT_FALSE(dialog.btnOk->icon().isNull());
    EXPECT_TRUE(dialog.btnOk->isDefault());
    EXPECT_EQ(dialog.btnCancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(dialog.btnCancel->geometry(), QRect(224, 144, 81, 28));
    EXPECT_FALSE(dialog.btnCancel->icon().isNull());
    EXPECT_FALSE(dialog.btnCancel->isDefault());
    for (QWidget *child : dialog.findChildren<QWidget *>())
        EXPECT_TRUE(dialog.rect().contains(child->geometry())) << child->metaObject()->className();

    QList<QWidget *> tabOrder;
    QWidget *w = dialog.edtName;
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            tabOrder << w;
        w = w->nextInFocusChain();
    } while (w != dialog.edtName && tabOrder.size() < 20);
    EXPECT_EQ(tabOrder, QList<QWidget *>({dialog.edtName, dialog.edtNicName, dialog.edtAddress, dialog.edtPhone,
                                          dialog.edtEmail, dialog.btnOk, dialog.btnCancel}));
}

struct CheckCase {
    const char *name;
    QStringList typed;  // name, nickname, e-mail address, phone, address
    QString message;    // empty: accepted
};

const QString NameMissing = QStringLiteral("Must enter a name");
const QString NicNameMissing = QStringLiteral("Must enter a nicname");
const QString ContactMissing = QStringLiteral("Must enter one of these three : EMail, Phone or Address");
// The league's nickname rule, told before a score is sent (an addition to the three checks).
QString nicknameRefused(const char *problem)
{
    return QStringLiteral("The nickname cannot be used: ") + QLatin1String(problem);
}

const CheckCase CheckCases[] = {
    {"AllEmpty", {"", "", "", "", ""}, NameMissing},
    {"OnlyNameMissing", {"", "annie", "a@b", "555", "Main St"}, NameMissing},
    {"NameGiven", {"Ann", "", "", "", ""}, NicNameMissing},
    {"NicNameMissing", {"Ann", "", "a@b", "555", "Main St"}, NicNameMissing},
    {"NameAndNicName", {"Ann", "annie", "", "", ""}, ContactMissing},
    {"EmailOnly", {"Ann", "annie", "a@b", "", ""}, {}},
    {"PhoneOnly", {"Ann", "annie", "", "555", ""}, {}},
    {"AddressOnly", {"Ann", "annie", "", "", "Main St"}, {}},
    {"Everything", {"Ann", "annie", "a@b", "555", "Main St"}, {}},
    {"BlankNameIsFilled", {" ", "annie", "", "555", ""}, {}},
    // A nickname of a blank is filled (no "Must enter a nicname"), but no nickname may begin with one.
    {"BlankNicNameIsFilled", {"Ann", " ", "", "555", ""}, nicknameRefused("a blank at its start or end")},
    {"NicNameWithTrailingBlank", {"Ann", "annp ", "", "555", ""}, nicknameRefused("a blank at its start or end")},
    {"NicNameRightToLeft", {"Ann", QStringLiteral("\u202Epnna"), "", "555", ""},
     nicknameRefused("an invisible or direction-changing character (U+202E)")},
    {"NicNameZeroWidthSpace", {"Ann", QStringLiteral("an\u200Bnp"), "", "555", ""},
     nicknameRefused("an invisible or direction-changing character (U+200B)")},
    {"NicNameTooLong", {"Ann", QString(257, u'n'), "", "555", ""}, nicknameRefused("longer than 256 characters")},
    {"NicNameLongest", {"Ann", QString(256, u'n'), "", "555", ""}, {}},
    {"NicNameBeyondLatin", {"Ann", QStringLiteral("Zoë 東京"), "", "555", ""}, {}},
    {"NameOnlyChecksComeFirst", {"", " ", "", "", ""}, NameMissing},
    {"BlankContactIsFilled", {"Ann", "annie", "", "", " "}, {}},
    {"DashesAreFilled", {"-", "-", "-", "", ""}, {}},
};

class CheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, OkChecksNameThenNicNameThenOneContact)
{
    const CheckCase &c = GetParam();
    ScriptedBoxes boxes;
    TUserInfo info = recordOf(OldRecord);
    TfrmUserInfo dialog;
    dialog.SetUserInfo(info);
    typeInto(dialog, c.typed);

    dialog.btnOkClick();

    if (!c.message.isEmpty()) {
        EXPECT_EQ(boxes.Messages(), QStringList({c.message}));
        EXPECT_NE(dialog.result(), int(QDialog::Accepted));
        EXPECT_EQ(info.Fields.Strings(), OldRecord);
        EXPECT_EQ(boxTexts(dialog), c.typed);
    } else {
        EXPECT_EQ(boxes.Messages(), QStringList());
        EXPECT_EQ(ModalResultOf(dialog), TModalResult::Ok);
        QStringList stored = c.typed;
        for (QString &entry : stored)
            if (entry.isEmpty())
                entry = QStringLiteral("-");
        EXPECT_EQ(info.Fields.Strings(), stored);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckTest, ::testing::ValuesIn(CheckCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UserInfoDialog, OpeningShowsEveryEntryInItsBox)
{
    TUserInfo info = recordOf({"Zoë Ångström", "zoe", "z@example.org", "", "-", "sixth"});
    TfrmUserInfo dialog;
    dialog.SetUserInfo(info);
    EXPECT_EQ(boxTexts(dialog), QStringList({"Zoë Ångström", "zoe", "z@example.org", "", "-"}));
}

TEST(UserInfoDialog, DashesFromAnEarlierOkCountAsFilledOnTheNextOpening)
{
    ScriptedBoxes boxes;
    boxes.AllowMessages = false;
    TUserInfo info;
    TfrmUserInfo dialog;
    dialog.SetUserInfo(info);
    typeInto(dialog, {"Ann", "annie", "", "555", ""});
    dialog.btnOkClick();
    ASSERT_EQ(ModalResultOf(dialog), TModalResult::Ok);
    EXPECT_EQ(info.Fields.Strings(), QStringList({"Ann", "annie", "-", "555", "-"}));

    dialog.SetUserInfo(info);
    EXPECT_EQ(boxTexts(dialog), QStringList({"Ann", "annie", "-", "555", "-"}));
    dialog.edtPhone->clear();
    dialog.btnOkClick();
    EXPECT_EQ(info.Fields.Strings(), QStringList({"Ann", "annie", "-", "-", "-"}));
}

// Fill order: name, e-mail address, phone, address, nickname.
struct ShortRecordCase {
    int entries;
    int failsAt;
    QStringList boxesAfter;  // name, nickname, e-mail address, phone, address
};

TEST(UserInfoDialog, ShortRecordFailsAtTheFirstMissingEntryInFillOrder)
{
    const QStringList typed = {"t0", "t1", "t2", "t3", "t4"};
    const ShortRecordCase cases[] = {
        {0, 0, {"t0", "t1", "t2", "t3", "t4"}},
        {1, 2, {"n0", "t1", "t2", "t3", "t4"}},
        {2, 2, {"n0", "t1", "t2", "t3", "t4"}},
        {3, 3, {"n0", "t1", "n2", "t3", "t4"}},
        {4, 4, {"n0", "t1", "n2", "n3", "t4"}},
    };
    for (const ShortRecordCase &c : cases) {
        TUserInfo info = recordOf(QStringList({"n0", "n1", "n2", "n3"}).mid(0, c.entries));
        TfrmUserInfo dialog;
        typeInto(dialog, typed);
        EXPECT_EQ(FailureOf([&] { dialog.SetUserInfo(info); }),
                  QStringLiteral("List index out of bounds (%1)").arg(c.failsAt))
            << c.entries << " entries";
        EXPECT_EQ(boxTexts(dialog), c.boxesAfter) << c.entries << " entries";
    }
}

// The ways a player leaves without OK; each must leave the record as it was.
struct CancelCase {
    const char *name;
    std::function<void(TfrmUserInfo &)> leave;
};

const CancelCase CancelCases[] = {
    {"CancelButton", [](TfrmUserInfo &d) { QTest::mouseClick(d.btnCancel, Qt::LeftButton); }},
    {"EscapeKey", [](TfrmUserInfo &d) { QTest::keyClick(d.edtPhone, Qt::Key_Escape); }},
    {"CloseBox", [](TfrmUserInfo &d) { d.close(); }},
};

class CancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelTest, LeavesTheRecordAsItWas)
{
    ScriptedBoxes boxes;
    boxes.AllowMessages = false;
    TUserInfo info = recordOf(OldRecord);
    TfrmUserInfo dialog;
    dialog.SetUserInfo(info);
    const QStringList typed = {"", "new nick", "", "", "new address"};
    boxes.QueueModal([&](QDialog &) {
        typeInto(dialog, typed);
        GetParam().leave(dialog);
    });

    EXPECT_EQ(Boxes().ShowModal(dialog), TModalResult::Cancel);
    EXPECT_EQ(info.Fields.Strings(), OldRecord);
    EXPECT_EQ(boxTexts(dialog), typed);
    dialog.SetUserInfo(info);
    EXPECT_EQ(boxTexts(dialog), OldRecord);
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelTest, ::testing::ValuesIn(CancelCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(UserInfoDialog, RealKeysAndClicks)
{
    ScriptedBoxes boxes;
    TUserInfo info;
    TfrmUserInfo dialog;
    QStringList shownWhileOpen;
    QPoint shownAt;

    dialog.SetUserInfo(info);
    boxes.QueueModal([&](QDialog &) {
        shownAt = dialog.pos();
        QTest::keyClick(dialog.edtName, Qt::Key_Return);
        shownWhileOpen = boxes.Messages();
        ASSERT_TRUE(dialog.isVisible()) << "a failed check closed the dialog";
        QTest::keyClicks(dialog.edtName, QStringLiteral("Zoe Angstrom"));
        QTest::keyClicks(dialog.edtNicName, QStringLiteral("zoe"));
        QTest::keyClicks(dialog.edtPhone, QStringLiteral("+44 20 7946 0000"));
        QTest::keyClick(dialog.edtPhone, Qt::Key_Enter);
    });
    EXPECT_EQ(Boxes().ShowModal(dialog), TModalResult::Ok);
    EXPECT_EQ(shownWhileOpen, QStringList({NameMissing}));
    EXPECT_EQ(info.Fields.Strings(), QStringList({"Zoe Angstrom", "zoe", "-", "+44 20 7946 0000", "-"}));
    const QRect screen = dialog.screen()->geometry();
    // Centred on the screen, give or take the platform's rounding of the frame.
    const QPoint centred = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(330, 208), screen).topLeft();
    EXPECT_LE((shownAt - centred).manhattanLength(), 2) << shownAt.x() << "," << shownAt.y();

    // The next opening starts again from the record; Escape there gives Cancel, not the last OK.
    dialog.SetUserInfo(info);
    boxes.QueueModal([&](QDialog &) {
        QTest::keyClicks(dialog.edtEmail, QStringLiteral("z@example.org"));
        QTest::keyClick(dialog.edtEmail, Qt::Key_Escape);
    });
    EXPECT_EQ(Boxes().ShowModal(dialog), TModalResult::Cancel);
    EXPECT_EQ(info.GetField(TUserInfo::EmailIndex), QStringLiteral("-"));

    // A mouse click on OK runs the same checks.
    dialog.SetUserInfo(info);
    boxes.QueueModal([&](QDialog &) {
        dialog.edtNicName->clear();
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        ASSERT_TRUE(dialog.isVisible());
        QTest::keyClicks(dialog.edtNicName, QStringLiteral("zo"));
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(Boxes().ShowModal(dialog), TModalResult::Ok);
    EXPECT_EQ(boxes.Messages(), QStringList({NameMissing, NicNameMissing}));
    EXPECT_EQ(info.GetField(TUserInfo::NicNameIndex), QStringLiteral("zo"));
}

TEST(UserInfoDialog, FailureInsideOkIsShownAndKeepsTheDialogOpen)
{
    ScriptedBoxes boxes;
    boxes.AllowErrors = true;
    TUserInfo info = recordOf(OldRecord);
    TfrmUserInfo dialog;
    dialog.SetUserInfo(info);
    info.Fields.Delete(TUserInfo::AddressIndex);  // the record shrinks while the dialog is open
    bool stayedOpen = false;
    boxes.QueueModal([&](QDialog &) {
        typeInto(dialog, {"Bob", "bobby", "b@example.org", "", "Elm St"});
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        stayedOpen = dialog.isVisible();
        QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(Boxes().ShowModal(dialog), TModalResult::Cancel);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(boxes.Errors(), QStringList({"List index out of bounds (4)"}));
    // Name, e-mail address and phone were written before the missing address stopped it.
    EXPECT_EQ(info.Fields.Strings(), QStringList({"Bob", "annie", "b@example.org", "-"}));
}
}
