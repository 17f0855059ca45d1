#include "Boxes.h"
#include "Errors.h"
#include "Guard.h"
#include "ScriptedBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
TEST(ErrorBox, AddsAFullStopOnlyAfterCharactersThatSortAfterIt)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Cannot open file x", "Cannot open file x."},
        {"List index out of bounds (3)", "List index out of bounds (3)"},
        {"'' is not a valid integer value", "'' is not a valid integer value."},
        {"Done!", "Done!"},
        {"Quoted\"", "Quoted\""},
        {"Ends.", "Ends."},
        {"Version 2", "Version 2."},
        {"path/", "path/."},
        {"", ""},
    };
    for (const auto &[message, shown] : cases)
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(message)), QString::fromUtf8(shown)) << message;
}

TEST(Guard, ShowsTheFailureAndSkipsTheRestOfTheHandler)
{
    ScriptedBoxes boxes;
    boxes.AllowErrors = true;
    bool rest = false;
    Guard([&] {
        PlatformErrors::CannotOpen("Tazmo.sco");
        rest = true;
    });
    Guard([] { throw std::runtime_error("plain failure"); });
    EXPECT_FALSE(rest);
    EXPECT_EQ(boxes.Errors(), QStringList({"Cannot open file Tazmo.sco.", "plain failure."}));
}

// Real message boxes: answer them the way a player would, from inside their modal loop.
void answerNextBox(std::function<void(QMessageBox *)> answer)
{
    QTimer::singleShot(0, [answer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        answer(box);
    });
}

struct ConfirmCase {
    const char *name;
    TConfirmButtons buttons;
    std::function<void(QMessageBox *)> action;
    TModalResult expected;
};

TEST(RealBoxes, ConfirmationAnswersEnterEscapeAndCloseBox)
{
    SetBoxes(nullptr);
    const auto key = [](Qt::Key k) { return [k](QMessageBox *box) { QTest::keyClick(box, k); }; };
    const auto closeBox = [](QMessageBox *box) { box->close(); };
    const ConfirmCase cases[] = {
        {"Enter answers Yes", TConfirmButtons::YesNo, key(Qt::Key_Return), TModalResult::Yes},
        {"Escape answers No", TConfirmButtons::YesNo, key(Qt::Key_Escape), TModalResult::No},
        {"Close box answers No", TConfirmButtons::YesNo, closeBox, TModalResult::No},
        {"Enter answers OK", TConfirmButtons::OkCancel, key(Qt::Key_Return), TModalResult::Ok},
        {"Escape answers Cancel", TConfirmButtons::OkCancel, key(Qt::Key_Escape), TModalResult::Cancel},
        {"Close box answers Cancel", TConfirmButtons::OkCancel, closeBox, TModalResult::Cancel},
    };
    for (const ConfirmCase &c : cases) {
        QStringList captions;
        QString title;
        answerNextBox([&](QMessageBox *box) {
            title = box->windowTitle();
            for (QAbstractButton *b : box->buttons())
                captions << b->text();
            c.action(box);
        });
        EXPECT_EQ(Boxes().Confirm("Connection Required. Connect?", c.buttons), c.expected) << c.name;
        EXPECT_EQ(title, "Confirm") << c.name;
        const QStringList expected = c.buttons == TConfirmButtons::YesNo ? QStringList{"&Yes", "&No"}
                                                                         : QStringList{"OK", "Cancel"};
        EXPECT_EQ(captions, expected) << c.name;
    }
}

TEST(RealBoxes, PlainMessageHasTheTitleOneOkAndShowsCrLfAsNewLines)
{
    SetBoxes(nullptr);
    QString title, text;
    int buttons = 0;
    QMessageBox::Icon icon = QMessageBox::Warning;
    answerNextBox([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        buttons = int(box->buttons().size());
        icon = box->icon();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    Boxes().ShowMessage("500\r\n300\r\n");
    EXPECT_EQ(title, "Zelvix Tazmo");
    EXPECT_EQ(text, "500\n300");
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(icon, QMessageBox::NoIcon);
}

TEST(RealBoxes, PlainMessageWithAButtonTellsWhetherThatButtonWasPressed)
{
    SetBoxes(nullptr);
    const auto key = [](Qt::Key k) { return [k](QMessageBox *box) { QTest::keyClick(box, k); }; };
    const auto press = [](const QString &caption) {
        return [caption](QMessageBox *box) {
            for (QAbstractButton *b : box->buttons())
                if (b->text() == caption)
                    QTest::mouseClick(b, Qt::LeftButton);
        };
    };
    const struct {
        const char *name;
        std::function<void(QMessageBox *)> action;
        bool expected;
    } cases[] = {
        {"the extra button", press("Progress..."), true},
        {"OK", press("OK"), false},
        {"Enter", key(Qt::Key_Return), false},
        {"Escape", key(Qt::Key_Escape), false},
        {"close box", [](QMessageBox *box) { box->close(); }, false},
    };
    for (const auto &c : cases) {
        QString title, text;
        QStringList captions;
        QMessageBox::Icon icon = QMessageBox::Warning;
        answerNextBox([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            for (QAbstractButton *b : box->buttons())
                captions << b->text();
            c.action(box);
        });
        EXPECT_EQ(Boxes().ShowMessageWithButton("500\r\n300\r\n", "Progress..."), c.expected) << c.name;
        EXPECT_EQ(title, "Zelvix Tazmo") << c.name;
        EXPECT_EQ(text, "500\n300") << c.name;
        EXPECT_EQ(icon, QMessageBox::NoIcon) << c.name;
        captions.sort();
        EXPECT_EQ(captions, QStringList({"OK", "Progress..."})) << c.name;
    }
}

TEST(RealBoxes, ErrorBoxHasTheErrorIcon)
{
    SetBoxes(nullptr);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    answerNextBox([&](QMessageBox *box) {
        icon = box->icon();
        text = box->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
    Guard([] { PlatformErrors::StreamWrite(QStringLiteral("/data/Tazmo.sco")); });
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(text, "Stream write error (/data/Tazmo.sco)");
}

// A failure that carries a server's 60 KB reply: the box shows its first lines and stays on
// the screen; the whole reply is behind "Show Details...".
TEST(RealBoxes, AHugeFailureShowsItsBeginningAndKeepsTheWholeBehindTheDetails)
{
    SetBoxes(nullptr);
    QStringList replyLines;
    for (int i = 0; replyLines.join(QStringLiteral("\r\n")).size() < 60000; ++i)
        replyLines << QStringLiteral("554-line %1 of a reply that goes on and on and on and on").arg(i, 4);
    const QString reply = replyLines.join(QStringLiteral("\r\n"));
    QString text, details;
    QStringList captions;
    int height = 0;
    answerNextBox([&](QMessageBox *box) {
        text = box->text();
        details = box->detailedText();
        for (QAbstractButton *b : box->buttons())
            captions << b->text();
        height = box->sizeHint().height();
        QTest::keyClick(box, Qt::Key_Return);
    });
    Guard([&] { throw EPlatformError(reply); });
    EXPECT_LE(text.count(u'\n'), 4) << text.toStdString();
    EXPECT_LE(text.size(), 500);
    EXPECT_TRUE(text.startsWith(QStringLiteral("554-line    0 of a reply")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("..."))) << text.toStdString();
    EXPECT_EQ(details, QString(reply).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    EXPECT_TRUE(captions.contains(QStringLiteral("Show Details..."))) << captions.join(", ").toStdString();
    EXPECT_LT(height, 800);
}
}
