// The cost of the game's own work: one square click handled and repainted through the real
// widgets, and a whole two-level game, offscreen with a clock that only moves when told.
#include "FakeClock.h"
#include "Main.h"
#include "Panel.h"
#include "ScriptedBoxes.h"
#include "StampedInput.h"
#include "TestWindows.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
struct Game {
    Game()
    {
        // Every box answered at once: Yes to level 2, No to sending.
        boxes.AnswerBy = [](const QString &text, TConfirmButtons) {
            return text.contains(QStringLiteral("wizard\" title")) ? TModalResult::Yes : TModalResult::No;
        };
        window = MakeMainWindow(clock, dir.path() + u'/');
        window->show();
        QApplication::processEvents();
    }
    TPanel *armed() const { return window->ArmedSquare(); }
    // Clicks the armed square a few milliseconds on and lets the window repaint; the events
    // carry the clock's count as their own time stamps.
    void click()
    {
        TPanel *square = armed();
        clock.Advance(7);
        StampedClick(square, quint64(clock.SteadyMilliseconds()));
        window->repaint();
    }
    void start() { StampedClick(window->btnStart, quint64(clock.SteadyMilliseconds())); }
    QTemporaryDir dir;
    FakeClock clock;
    ScriptedBoxes boxes;
    std::unique_ptr<TfrmMain> window;
};

void BM_SquareClick(benchmark::State &state)
{
    Game game;
    for (auto _ : state) {
        if (!game.armed())
            game.start();
        game.click();
    }
}
BENCHMARK(BM_SquareClick)->Unit(benchmark::kMicrosecond);

void BM_WholeGame(benchmark::State &state)
{
    Game game;
    int64_t clicks = 0;
    for (auto _ : state) {
        game.start();
        while (game.armed()) {
            game.click();
            ++clicks;
        }
    }
    state.counters["clicks_per_game"] = benchmark::Counter(double(clicks) / double(state.iterations()));
    state.counters["time_per_click"] =
        benchmark::Counter(double(clicks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WholeGame)->Unit(benchmark::kMillisecond);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
