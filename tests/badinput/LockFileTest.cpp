// Something other than a lock file at "Tazmo.sco.lock": a named pipe (reading it would wait for
// a writer for good), a folder (never taken over), a link. The save never waits on it beyond
// the lock's limit, goes ahead without the lock, and says so once.
#include "BadInput.h"
#include "FakeClock.h"
#include "Main.h"
#include "ScriptedBoxes.h"
#include "Scores.h"
#include "TestWindows.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <memory>

namespace {
// Well below the lock's own limit of five seconds, which a save that waits in vain reaches.
constexpr qint64 NoWaitMs = 4000;

const Bad LockCases[] = {Bad::Fifo, Bad::LinkToFifo, Bad::Folder, Bad::DanglingLink, Bad::LinkToFolder};

class ScoreLock : public ::testing::TestWithParam<Bad> {
protected:
    void SetUp() override
    {
        lock = dir.File("Tazmo.sco.lock");
        ASSERT_NO_FATAL_FAILURE(MakeBad(GetParam(), dir, lock, {}));
        before = StateOf(lock);
        if (const QString pipe = FifoOf(GetParam(), dir, lock); !pipe.isEmpty())
            fifo = std::make_unique<FifoWatch>(pipe);
    }

    void CheckLeftAlone()
    {
        EXPECT_EQ(StateOf(lock), before);
        if (fifo) {
            EXPECT_FALSE(fifo->OpenedByTheProgram()) << "the save read the pipe and would wait for good";
        }
    }

    TempDir dir;
    QString lock, before;
    std::unique_ptr<FifoWatch> fifo;
};

TEST_P(ScoreLock, TheSaveGoesAheadAtOnceAndSaysSoOnce)
{
    dir.Write("Tazmo.sco", "500\r\n");
    TScores scores(dir.Path());
    scores.AddScore(900);
    const HangWatch watch("a save beside the bad lock", 20);
    QElapsedTimer took;
    took.start();
    const TFileResult first = scores.Save();
    EXPECT_LT(took.elapsed(), NoWaitMs);
    EXPECT_EQ(first.File(), lock);
    EXPECT_TRUE(first.Message().startsWith(lock + " is not a lock file")) << first.Message().toStdString();
    EXPECT_FALSE(first.Reason().isEmpty());
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("900\r\n500\r\n"));

    scores.AddScore(700);
    took.restart();
    const TFileResult second = scores.Save();
    EXPECT_LT(took.elapsed(), NoWaitMs);
    EXPECT_TRUE(second.Ok()) << "told once: " << second.Message().toStdString();
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("900\r\n700\r\n500\r\n"));
    CheckLeftAlone();
}

// Through the real main window: the end of a game and the end of the run both save.
TEST_P(ScoreLock, AGameAndTheEndOfTheRunDoNotFreeze)
{
    FakeClock clock;
    ScriptedBoxes boxes;
    boxes.AllowErrors = true;
    auto window = MakeMainWindow(clock, dir.Path());
    frmMain = window.get();
    ASSERT_TRUE(ShowMainWindow(*window, boxes)) << "the instructions never came";
    boxes.QueueAnswer(TModalResult::No);  // no level 2
    boxes.QueueAnswer(TModalResult::No);  // no mail
    const HangWatch watch("a game and the end of the run beside the bad lock", 40);
    QElapsedTimer took;
    took.start();
    PlayLevelOne(*window, clock, {9000, 9000, 8000, 7500, 7000, 6500, 7000, 7500, 8000, 9000, 9500, 10000});
    EXPECT_LT(took.elapsed(), NoWaitMs + 5000) << "the end of the game waited on the lock";
    EXPECT_TRUE(window->btnStart->isEnabled());
    ASSERT_EQ(boxes.Errors().size(), 1) << boxes.Errors().join(" | ").toStdString();
    EXPECT_TRUE(boxes.Errors()[0].startsWith(lock + " is not a lock file")) << boxes.Errors()[0].toStdString();
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("2552\r\n"));

    took.restart();
    window.reset();
    frmMain = nullptr;
    EXPECT_LT(took.elapsed(), NoWaitMs) << "the end of the run waited on the lock";
    EXPECT_EQ(boxes.Errors().size(), 1) << "told once";
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("2552\r\n"));
    CheckLeftAlone();
}

INSTANTIATE_TEST_SUITE_P(BadInput, ScoreLock, ::testing::ValuesIn(LockCases),
                         [](const auto &info) { return std::string(NameOf(info.param)); });
}
