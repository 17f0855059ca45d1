// Every text of the main window fits its box in the font the windows are laid out for, which
// the program finds as Liberation Sans (the package depends on fonts-liberation): a stage
// target in a wider font loses its first digit ("00:10:000" shows as "0:10:000").
#include "Button.h"
#include "GameFixture.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>

namespace {
using TextFit = GameFixture;

// The width a line edit shows its text in: the style's contents, less the text margins and
// the edit's own two pixels a side.
int TextRoom(const QLineEdit &edit)
{
    QStyleOptionFrame frame;
    frame.initFrom(&edit);
    frame.rect = edit.rect();
    frame.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, &edit) : 0;
    frame.state |= QStyle::State_Sunken;
    const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &frame, &edit);
    return contents.marginsRemoved(edit.textMargins()).width() - 2 * 2;
}

int TextRoom(const QPushButton &button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width();
}

// A panel draws its caption inside its bevel and one pixel more.
int TextRoom(const TPanel &panel, int bevelWidth) { return panel.width() - 2 * (bevelWidth + 1); }

int Advance(const QWidget &widget, const QString &text) { return QFontMetrics(widget.font()).horizontalAdvance(text); }

void ExpectFits(const QWidget &widget, const QString &text, int room)
{
    EXPECT_LE(Advance(widget, text), room) << '"' << text.toStdString() << "\" in " << room << " pixels";
    EXPECT_LE(QFontMetrics(widget.font()).height(), widget.height()) << text.toStdString();
}

void ExpectEveryTextFits(const TfrmMain &w)
{
    for (int n = 1; n <= 24; ++n)
        ExpectFits(*w.Edit(n), w.Edit(n)->text(), TextRoom(*w.Edit(n)));
    for (QPushButton *button : {static_cast<QPushButton *>(w.btnStart), w.btnTop})
        ExpectFits(*button, button->text(), TextRoom(*button));
    ExpectFits(*w.pnlScore, w.pnlScore->Caption(), TextRoom(*w.pnlScore, 1));
    ExpectFits(*w.pnlWebSite, w.pnlWebSite->Caption(), TextRoom(*w.pnlWebSite, 1));
    // The two column heads stand side by side inside the raised score column.
    ExpectFits(*w.Label1, w.Label1->text(), w.Label2->x() - w.Label1->x());
    ExpectFits(*w.Label2, w.Label2->text(), w.Panel1->width() - 2 - w.Label2->x());
    for (QLabel *label : {w.Label1, w.Label2})
        EXPECT_GE(label->width(), Advance(*label, label->text())) << label->text().toStdString();
}

TEST_F(TextFit, EveryTextOfTheMainWindowFitsItsBoxInLiberationSans)
{
    OpenWindow();
    // The font the windows are laid out for is missing here; its stand-in must be the one
    // with its metrics.
    ASSERT_EQ(QFontInfo(window->Edit(1)->font()).family(), "Liberation Sans")
        << "the windows' font resolves to another family: is fonts-liberation installed?";
    EXPECT_EQ(QFontInfo(window->font()).pixelSize(), 11);
    ExpectEveryTextFits(*window);

    // After a slow level every time box is filled, and the total is long and negative.
    boxes.QueueAnswer(TModalResult::No);  // no level 2
    boxes.QueueAnswer(TModalResult::No);  // no mail
    PlayLevelOne(*window, clock, {59999, 59999, 59999, 59999, 59999, 59999, 59999, 59999, 59999, 59999, 59999, 59999});
    ASSERT_EQ(window->Edit(24)->text(), "00:59:999");
    ASSERT_TRUE(window->pnlScore->Caption().contains(u'-')) << window->pnlScore->Caption().toStdString();
    ExpectEveryTextFits(*window);
}
}
