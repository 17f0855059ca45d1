#include "TestWindows.h"

#include "Panel.h"
#include "ProgramWindows.h"
#include "SendScore.h"
#include "StampedInput.h"
#include "UserInfo.h"

#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

TfrmMain::TOptions MainWindowOptions(TClock &clock, const QString &appPath, const TSettings &settings)
{
    TfrmMain::TOptions options;
    options.Clock = &clock;
    options.AppPath = appPath;
    options.Settings = settings;
    return options;
}

std::unique_ptr<TfrmMain> MakeMainWindow(TClock &clock, const QString &appPath, const TSettings &settings)
{
    return std::make_unique<TfrmMain>(MainWindowOptions(clock, appPath, settings));
}

bool ShowMainWindow(TfrmMain &window, const ScriptedBoxes &boxes, int timeoutMs)
{
    const qsizetype before = boxes.Messages().size();
    window.show();
    return QTest::qWaitFor([&] { return boxes.Messages().size() > before; }, timeoutMs);
}

int ArmedCount(const TfrmMain &window)
{
    int armed = 0;
    for (int n = 1; n <= 5; ++n)
        armed += window.Square(n)->OnClick ? 1 : 0;
    return armed;
}

void PlayLevelOne(TfrmMain &window, FakeClock &clock, const std::array<int, TfrmMain::StageCount> &stageMs,
                  int paceMs)
{
    // The events carry the fake clock's steady count as their own time stamps.
    const auto click = [&clock](QWidget *widget) { StampedClick(widget, quint64(clock.SteadyMilliseconds())); };
    click(window.btnStart);
    for (int stage = 1; stage <= TfrmMain::StageCount; ++stage) {
        int spent = 0;
        const auto pause = [&clock, &spent](int ms) {
            clock.Advance(ms);
            spent += ms;
        };
        // Start arms the centre for the first round of stage 1.
        for (int cycle = (stage == 1 ? 2 : 1); cycle <= 4; ++cycle) {
            pause(paceMs);
            click(window.btn5);
            TPanel *outer = window.Square(window.targetIndex());
            pause(cycle == 4 ? stageMs[size_t(stage - 1)] - spent : paceMs);
            click(outer);
        }
    }
}

void PlayLevelOne(TfrmMain &window, FakeClock &clock, const THumanPace &pace)
{
    QRandomGenerator random(pace.Seed);
    const auto drawn = [&](int meanMs) {
        const int spread = meanMs * pace.SpreadPercent / 100;
        return meanMs - spread + int(random.bounded(2 * spread + 1));
    };
    const auto click = [&](TPanel *square) {
        const QPoint centre = square->rect().center();
        const int reach = int(square->width() / 2.0 * pace.PlaceSpread);
        const auto offset = [&] { return int(random.bounded(2 * reach + 1)) - reach; };
        StampedClick(square, quint64(clock.SteadyMilliseconds()), centre + QPoint(offset(), offset()));
    };
    // Start is pressed; the centre is a move away.
    StampedClick(window.btnStart, quint64(clock.SteadyMilliseconds()));
    for (int stage = 1; stage <= TfrmMain::StageCount; ++stage)
        for (int cycle = (stage == 1 ? 2 : 1); cycle <= 4; ++cycle) {
            clock.Advance(drawn(pace.ReturnMs));
            click(window.btn5);
            TPanel *outer = window.Square(window.targetIndex());
            clock.Advance(drawn(pace.OuterMs));
            click(outer);
        }
}

void MakeDialogWindows(const TSettings &settings)
{
    frmUserInfo = new TfrmUserInfo;
    frmSendScore = new TfrmSendScore(settings);
}

void DeleteDialogWindows()
{
    TProgramWindows::CloseDialogs();
}

void RemakeSendScore(const TSettings &settings)
{
    delete frmSendScore;
    frmSendScore = new TfrmSendScore(settings);
}
