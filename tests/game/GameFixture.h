#pragma once
// Drives the real main window offscreen: a temporary program folder, a fake clock, scripted
// boxes, and clicks on the real squares.
#include "FakeClock.h"
#include "Main.h"
#include "Panel.h"
#include "QtPrinters.h"
#include "Random.h"
#include "ScopedEnv.h"
#include "ScriptedBoxes.h"
#include "SendScore.h"
#include "StampedInput.h"
#include "TempDir.h"
#include "TestWindows.h"
#include "UserInfo.h"

#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

class GameFixture : public ::testing::Test {
public:
    void SetUp() override { ResetRandom(); }
    void TearDown() override { CloseWindow(); }

    // Creates and shows the window; the instructions message is expected and recorded.
    void OpenWindow()
    {
        window = MakeMainWindow(clock, dir.Path());
        frmMain = window.get();
        EXPECT_TRUE(ShowMainWindow(*window, boxes)) << "the instructions never came";
    }

    // The windows a send offer made go first, as at the end of the program.
    void CloseWindow()
    {
        delete frmSendScore;
        frmSendScore = nullptr;
        delete frmUserInfo;
        frmUserInfo = nullptr;
        window.reset();
        frmMain = nullptr;
    }

    // A loopback port nobody listens on: a connection there is refused at once.
    static quint16 ClosedLoopbackPort()
    {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
        return probe.serverPort();
    }

    // A click as the player makes it: its events carry the fake clock's steady count as their
    // own time stamps, which the game times its stages by.
    void Click(QWidget *widget) { StampedClick(widget, quint64(clock.SteadyMilliseconds())); }

    // The one square that reacts to a click, or null.
    TPanel *Armed() const
    {
        EXPECT_LE(ArmedCount(*window), 1) << "more than one square is armed";
        return window->ArmedSquare();
    }

    // One cycle: the centre square, then the outer square it arms. The clock moves by
    // `beforeLast` just before the outer click (the click that may close the stage).
    void Cycle(qint64 beforeLast = 0)
    {
        ASSERT_EQ(Armed(), window->btn5);
        Click(window->btn5);
        TPanel *outer = Armed();
        ASSERT_NE(outer, nullptr);
        ASSERT_NE(outer, window->btn5);
        armedOuter.push_back(outer == window->btn1 ? 1 : outer == window->btn2 ? 2 : outer == window->btn3 ? 3 : 4);
        clock.Advance(beforeLast);
        Click(outer);
    }

    // Plays the remaining cycles of a stage so that it closes `ms` after it opened.
    void PlayStage(int cycles, qint64 ms)
    {
        for (int i = 1; i < cycles; ++i)
            Cycle();
        Cycle(ms);
    }

    // Target times that the target boxes show, in milliseconds.
    static constexpr int TargetMs[12] = {10000, 9000, 8000, 7500, 7000, 6500, 7000, 7500, 8000, 9000, 9500, 10000};

    TempDir dir;
    FakeClock clock;
    ScriptedBoxes boxes;
    std::unique_ptr<TfrmMain> window;
    std::vector<int> armedOuter;
};
