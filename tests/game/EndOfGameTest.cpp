// What a finished game leaves behind: the score file written as the total enters the table
// (two copies of the program on one folder keep each other's totals), no key that reaches
// Start or Top 10 while a stage runs, and boxes that name the file a full disk refused.
#include "GameFixture.h"

#include "RecordsTestSupport.h"

#include <QApplication>
#include <QDir>

namespace {
using EndOfGame = GameFixture;

// Plays level 1 in w through clicks, stage 1 closing stage1Ms after it opened and the other
// stages at their targets; No to level 2 and No to sending.
void playLevelOne(TfrmMain &w, FakeClock &clock, ScriptedBoxes &boxes, qint64 stage1Ms)
{
    boxes.QueueAnswer(TModalResult::No);
    boxes.QueueAnswer(TModalResult::No);
    std::array<int, TfrmMain::StageCount> stageMs;
    std::copy(std::begin(GameFixture::TargetMs), std::end(GameFixture::TargetMs), stageMs.begin());
    stageMs[0] = int(stage1Ms);
    PlayLevelOne(w, clock, stageMs);
    ASSERT_TRUE(w.btnStart->isEnabled()) << "the game did not end";
}

std::unique_ptr<TfrmMain> openOn(const TempDir &dir, FakeClock &clock, ScriptedBoxes &boxes)
{
    auto w = MakeMainWindow(clock, dir.Path());
    EXPECT_TRUE(ShowMainWindow(*w, boxes)) << "the instructions never came";
    return w;
}

TEST_F(EndOfGame, TheTotalIsInTheFileAsSoonAsTheGameEnds)
{
    dir.Write("Tazmo.sco", "500\r\n");
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(playLevelOne(*window, clock, boxes, 9000));
    EXPECT_EQ(window->total(), 2552);
    // Still running: a kill now must not cost the total.
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("2552\r\n500\r\n"));
    CloseWindow();
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("2552\r\n500\r\n"));
}

TEST_F(EndOfGame, TwoCopiesOnOneFolderKeepEachOthersTotals)
{
    QByteArray full;
    for (int score = 1000; score >= 100; score -= 100)
        full += QByteArray::number(score) + "\r\n";
    dir.Write("Tazmo.sco", full);
    FakeClock otherClock;
    auto first = openOn(dir, clock, boxes);
    auto second = openOn(dir, otherClock, boxes);
    ASSERT_NO_FATAL_FAILURE(playLevelOne(*first, clock, boxes, 8000));
    ResetRandom();
    ASSERT_NO_FATAL_FAILURE(playLevelOne(*second, otherClock, boxes, 9000));
    EXPECT_EQ(first->total(), 3552);
    EXPECT_EQ(second->total(), 2552);

    const QByteArray both = "3552\r\n2552\r\n1000\r\n900\r\n800\r\n700\r\n600\r\n500\r\n400\r\n300\r\n";
    EXPECT_EQ(dir.Read("Tazmo.sco"), both);
    // Each copy ends in its own time; neither end drops the other's total.
    first.reset();
    EXPECT_EQ(dir.Read("Tazmo.sco"), both);
    second.reset();
    EXPECT_EQ(dir.Read("Tazmo.sco"), both);
    EXPECT_FALSE(dir.Exists("Tazmo.sco.lock"));
    EXPECT_TRUE(boxes.Errors().isEmpty());
}

TEST_F(EndOfGame, NoKeyPressesStartOrTopTenWhileAStageRuns)
{
    OpenWindow();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Click(window->btnStart);
    ASSERT_EQ(window->stage(), 1);
    const qsizetype shown = boxes.Messages().size();
    // Each key goes where the keyboard would send it: the focused widget, after a Tab too.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Tab, Qt::Key_Space, Qt::Key_Tab,
                        Qt::Key_Return, Qt::Key_Backtab, Qt::Key_Space}) {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        EXPECT_NE(target, window->btnTop);
        EXPECT_NE(target, window->btnStart);
        QTest::keyClick(target, key);
    }
    EXPECT_EQ(boxes.Messages().size(), shown) << boxes.Messages().last().toStdString();
    EXPECT_EQ(window->stage(), 1);
    EXPECT_EQ(Armed(), window->btn5);

    // After the game the keyboard reaches Top 10 again.
    boxes.Log.clear();
    ASSERT_NO_FATAL_FAILURE(playLevelOne(*window, clock, boxes, 9000));
    EXPECT_EQ(window->btnTop->focusPolicy(), Qt::StrongFocus);
}

TEST_F(EndOfGame, AFullDiskAtTheEndNamesEachFile)
{
    dir.Write("Tazmo.sco", "500\r\n");
    dir.Write("Tazmo.ifo", "Ann\r\nannie\r\n-\r\n555\r\n-\r\n");
    OpenWindow();
    boxes.AllowErrors = true;
    {
        FileSizeLimit limit(2);
        CloseWindow();
    }
    EXPECT_EQ(boxes.Errors(), QStringList({"Stream write error (" + dir.File("Tazmo.ifo") + ")",
                                           "Stream write error (" + dir.File("Tazmo.sco") + ")"}));
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("500\r\n"));
    EXPECT_EQ(dir.Read("Tazmo.ifo"), QByteArray("Ann\r\nannie\r\n-\r\n555\r\n-\r\n"));
}
}
