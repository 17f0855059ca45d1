// The progress window on a real screen of the size the test is run with (the offscreen
// platform's screen comes from a file: CTest runs this at 1024x768 and at 1920x1080): opened
// with Ctrl+P in the middle of a stage, it stands beside the main window, narrower where the
// screen has no room for all of it, never over any part of the main window, and the player's
// next clicks still count.
#include "GameFixture.h"

#include "Progress.h"

#include <QApplication>
#include <QChartView>
#include <QScreen>
#include <QTableWidget>

namespace {
class ProgressOnScreen : public GameFixture {
public:
    QRect Screen() const { return window->screen()->availableGeometry(); }
    QRect Playfield() const { return QRect(window->pnlArene->mapToGlobal(QPoint(0, 0)), window->pnlArene->size()); }
    // Room for the progress window beside the whole main window, on either side.
    bool RoomBeside() const
    {
        const QRect main = window->frameGeometry();
        return std::max(Screen().right() - main.right(), main.left() - Screen().left()) >= 560 + 8;
    }

    // The player clicks where the pointer is: whatever window is on top there gets it.
    void ClickWhereThePointerIs(TPanel *square)
    {
        const QPoint centre = square->mapToGlobal(square->rect().center());
        QWidget *under = QApplication::widgetAt(centre);
        ASSERT_EQ(under, square) << "something covers the square at " << centre.x() << "," << centre.y();
        StampedClick(under, quint64(clock.SteadyMilliseconds()), under->mapFromGlobal(centre));
    }
};

TEST_F(ProgressOnScreen, OpenedDuringAStageItStandsAsideAndTheNextClicksStillCount)
{
    OpenWindow();
    std::printf("screen %dx%d\n", Screen().width(), Screen().height());
    ASSERT_TRUE(Screen().contains(window->frameGeometry())) << "the main window centres itself";
    window->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window.get(), 5000);

    Click(window->btnStart);
    Cycle();
    ClickWhereThePointerIs(window->btn5);
    TPanel *armed = Armed();
    ASSERT_NE(armed, nullptr);
    clock.Advance(1200);
    QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
    TfrmProgress *progress = window->Progress();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(progress->isVisible());
    QTest::qWait(50);  // the platform's own activation of a window shown, if it makes one
    EXPECT_EQ(QApplication::activeWindow(), window.get()) << "the game keeps the focus";

    const QRect place = progress->frameGeometry();
    EXPECT_TRUE(Screen().contains(place)) << "on the screen";
    EXPECT_FALSE(place.intersects(Playfield())) << "never over the playfield";
    EXPECT_FALSE(place.intersects(window->frameGeometry())) << "no part of the main window covered";
    EXPECT_GE(place.width(), RoomBeside() ? 560 : 120);
    EXPECT_GE(place.height(), std::min(700, Screen().height()));
    // The tables beside the charts only when the window is wide enough for both.
    QCoreApplication::processEvents();
    const bool twoColumns =
        progress->chtLastGame->mapTo(progress, QPoint()).x() > progress->tblStages->mapTo(progress, QPoint()).x();
    EXPECT_EQ(twoColumns, progress->width() >= 900);

    // The rest of stage 1, clicked where the squares are on the screen.
    ClickWhereThePointerIs(armed);
    ClickWhereThePointerIs(window->btn5);
    TPanel *outer = Armed();
    ASSERT_NE(outer, nullptr);
    clock.Advance(800);
    ClickWhereThePointerIs(outer);
    EXPECT_EQ(window->Edit(2)->text(), "00:02:000") << "every click counted and stage 1 closed";
    EXPECT_EQ(window->stage(), 2);
    for (int n = 1; n <= 5; ++n) {
        TPanel *square = window->Square(n);
        EXPECT_EQ(QApplication::widgetAt(square->mapToGlobal(square->rect().center())), square) << n;
    }
    EXPECT_EQ(QApplication::activeWindow(), window.get()) << "the game kept the focus";
}
}
