#pragma once
// The program's windows made, shown and deleted as the main routine does, for tests,
// benchmarks and the screenshot tool: one clock, folder and settings of the caller's.
#include "FakeClock.h"
#include "Main.h"
#include "ScriptedBoxes.h"
#include "Settings.h"

#include <array>
#include <memory>

// The main window's options: the caller's clock, program folder and settings.
TfrmMain::TOptions MainWindowOptions(TClock &clock, const QString &appPath,
                                     const TSettings &settings = TSettings::FromEnvironment());
// The main window on the caller's clock, program folder and settings.
std::unique_ptr<TfrmMain> MakeMainWindow(TClock &clock, const QString &appPath,
                                         const TSettings &settings = TSettings::FromEnvironment());

// Shows the window and waits for the instructions box it opens with; false when none came
// within timeoutMs.
bool ShowMainWindow(TfrmMain &window, const ScriptedBoxes &boxes, int timeoutMs = 5000);

// How many squares react to a click; the game never arms more than one.
int ArmedCount(const TfrmMain &window);

// Plays level 1 from Start through clicks on the centre and the square it arms, each click's
// events stamped with the clock's steady count. The clock moves by paceMs before every other
// click, and stage s ends stageMs[s - 1] after it began, with the click that closes it.
void PlayLevelOne(TfrmMain &window, FakeClock &clock, const std::array<int, TfrmMain::StageCount> &stageMs,
                  int paceMs = 0);

// How a person plays a stage: each move's time drawn about its mean, an outer square's (the
// choice of the square that turned black, then the move) longer than a return to the centre;
// each click landing about the square's centre with a spread that grows with the square.
struct THumanPace {
    int OuterMs = 650;          // mean time from the centre hit to the outer hit
    int ReturnMs = 480;         // mean time from the outer hit back to the centre
    int SpreadPercent = 25;     // every time drawn within this share either side of its mean
    double PlaceSpread = 0.6;   // a click lands within this share of the half square about its centre
    quint32 Seed = 1;
};

// Plays level 1 from Start at that pace, each click's events stamped with the clock's steady
// count: the stages last what the clicks take.
void PlayLevelOne(TfrmMain &window, FakeClock &clock, const THumanPace &pace);

// The details dialog and the submission window, made into frmUserInfo and frmSendScore.
void MakeDialogWindows(const TSettings &settings = TSettings::FromEnvironment());
// Deletes them as the program does at its end (TProgramWindows); either may be gone already.
void DeleteDialogWindows();
// A new submission window in place of the old one, for example for another server.
void RemakeSendScore(const TSettings &settings = TSettings::FromEnvironment());
