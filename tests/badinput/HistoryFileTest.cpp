// "Tazmo.his" and "Tazmo.clk" replaced by what is no file (a named pipe, a folder, links): the
// progress window opened with Ctrl+P says why it cannot read it, without waiting on it, and a
// game played then writes nothing into or through it.
#include "BadInput.h"
#include "FakeClock.h"
#include "GameRules.h"
#include "History.h"
#include "Main.h"
#include "Progress.h"
#include "ScriptedBoxes.h"
#include "TestWindows.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QTest>
#include <memory>

namespace {
const Bad HistoryCases[] = {Bad::Fifo, Bad::LinkToFifo, Bad::Folder, Bad::LinkToFile, Bad::LinkToDevZero,
                            Bad::DanglingLink};

// What both cases share: the bad entry put in place and watched, the main window and the
// progress window it opens with Ctrl+P, a game played beside it, and the folder afterwards.
class BadLogFile : public ::testing::TestWithParam<Bad> {
protected:
    void TearDown() override { frmMain = nullptr; }

    void Prepare(const QString &name, const QByteArray &goodBytes)
    {
        path = dir.File(name);
        ASSERT_NO_FATAL_FAILURE(MakeBad(GetParam(), dir, path, goodBytes));
        before = FolderState(dir);
        if (const QString pipe = FifoOf(GetParam(), dir, path); !pipe.isEmpty())
            fifo = std::make_unique<FifoWatch>(pipe);
    }

    void OpenProgress()
    {
        window = MakeMainWindow(clock, dir.Path());
        frmMain = window.get();
        ASSERT_TRUE(ShowMainWindow(*window, boxes)) << "the instructions never came";
        window->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window.get(), 5000);
        boxes.AllowErrors = true;
        QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
        ASSERT_NE(window->Progress(), nullptr);
    }

    void PlayAGame()
    {
        boxes.QueueAnswer(TModalResult::No);  // no level 2
        boxes.QueueAnswer(TModalResult::No);  // no mail
        PlayLevelOne(*window, clock, {9000, 9000, 8000, 7500, 7000, 6500, 7000, 7500, 8000, 9000, 9500, 10000});
    }

    // The folder once the program has ended, without the two files every run writes.
    QMap<QString, QString> After()
    {
        window.reset();
        frmMain = nullptr;
        QMap<QString, QString> after = FolderState(dir);
        after.remove("Tazmo.sco");
        after.remove("Tazmo.ifo");
        if (fifo) {
            EXPECT_FALSE(fifo->OpenedByTheProgram()) << "the program opened the pipe for reading";
        }
        return after;
    }

    QString Failure() const { return "Cannot open file " + path; }

    TempDir dir;
    QString path;
    QMap<QString, QString> before;
    std::unique_ptr<FifoWatch> fifo;
    FakeClock clock;
    ScriptedBoxes boxes;
    std::unique_ptr<TfrmMain> window;
};

using HistoryFile = BadLogFile;

TEST_P(HistoryFile, TheProgressWindowSaysWhyAndNothingIsWritten)
{
    ASSERT_NO_FATAL_FAILURE(Prepare("Tazmo.his", "finished,levels,total\r\n"));
    const HangWatch watch("the progress window beside a bad history", 60);
    ASSERT_NO_FATAL_FAILURE(OpenProgress());
    EXPECT_EQ(boxes.Errors(), QStringList{Failure() + "."});
    EXPECT_EQ(boxes.Details(), QStringList({QString(), ReasonOf(GetParam())}));
    EXPECT_EQ(window->Progress()->lblSummary->text(), "The game history cannot be read: " + Failure());

    PlayAGame();
    EXPECT_EQ(boxes.Errors().size(), 1) << "told once";
    QMap<QString, QString> after = After();
    // The click log is a file of its own: a bad history costs it nothing.
    EXPECT_TRUE(after.contains("Tazmo.clk"));
    after.remove("Tazmo.clk");
    EXPECT_EQ(Described(after), Described(before));
}

INSTANTIATE_TEST_SUITE_P(BadInput, HistoryFile, ::testing::ValuesIn(HistoryCases),
                         [](const auto &info) { return std::string(NameOf(info.param)); });

// "Tazmo.clk" replaced alike: the progress window shows the games and says why the moves
// between the squares cannot show; a game played then keeps its history line, and the one box
// that names the click log is the only word.
using ClickLogFile = BadLogFile;

TEST_P(ClickLogFile, TheProgressWindowSaysWhyAndNothingIsWrittenThroughIt)
{
    TGameRecord earlier;
    earlier.SetFinished(QDateTime::currentDateTime().addDays(-1));
    earlier.Levels = 1;
    for (int s = 0; s < TGameRecord::StagesPerLevel; ++s)
        earlier.Times[size_t(s)] = 8000;
    earlier.Total = TGameRules::Total(earlier.Levels, earlier.Times);
    ASSERT_TRUE(THistory(dir.Path()).Append(earlier).Ok());
    ASSERT_NO_FATAL_FAILURE(Prepare("Tazmo.clk", "finished,level,stage,ms,square,hit,dx,dy\r\n"));
    const HangWatch watch("the progress window beside a bad click log", 60);
    ASSERT_NO_FATAL_FAILURE(OpenProgress());
    EXPECT_TRUE(boxes.Errors().isEmpty()) << "the games show; the click log is named in the window";
    EXPECT_EQ(window->Progress()->lblDirections->text(), "The click log cannot be read: " + Failure())
        << window->Progress()->lblSummary->text().toStdString();

    PlayAGame();
    EXPECT_EQ(boxes.Errors(), QStringList{Failure() + "."}) << "told once, at the game's end";
    EXPECT_EQ(boxes.Details().value(boxes.Details().size() - 1), ReasonOf(GetParam()));
    EXPECT_EQ(QString(dir.Read("Tazmo.his")).count(u'\n'), 3) << "the game is in the history";
    QMap<QString, QString> after = After();
    after.remove("Tazmo.his");
    // The window keeps its summary of the history beside it; the click log is what matters here.
    after.remove("Tazmo.hsum");
    QMap<QString, QString> expected = before;
    expected.remove("Tazmo.his");
    EXPECT_EQ(Described(after), Described(expected));
}

INSTANTIATE_TEST_SUITE_P(BadInput, ClickLogFile, ::testing::ValuesIn(HistoryCases),
                         [](const auto &info) { return std::string(NameOf(info.param)); });
}
