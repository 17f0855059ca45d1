// The cost of the game's own work: one square click handled and repainted through the real
// widgets, and a whole two-level game, offscreen with a clock that only moves when told.
#include "Boxes.h"
#include "Main.h"
#include "Panel.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

namespace {
class StillClock : public TClock {
public:
    SYSTEMTIME LocalTime() override
    {
        SYSTEMTIME s;
        s.wYear = 2026;
        s.wMonth = 12;
        s.wDay = 15;
        s.wHour = 9;
        return s;
    }
    qint64 SteadyMilliseconds() override { return ticks += 7; }
    qint64 ticks = 0;
};

// Answers every box at once: Yes to level 2, No to sending.
class QuietBoxes : public TBoxes {
public:
    void ShowMessage(const QString &) override {}
    bool ShowMessageWithButton(const QString &, const QString &) override { return false; }
    TModalResult Confirm(const QString &text, TConfirmButtons) override
    {
        return text.contains(QStringLiteral("wizard\" title")) ? TModalResult::Yes : TModalResult::No;
    }
    void ShowError(const QString &) override {}
    TModalResult ShowModal(QDialog &) override { return TModalResult::Cancel; }
};

struct Game {
    Game()
    {
        SetBoxes(&boxes);
        TfrmMain::TOptions options;
        options.Clock = &clock;
        options.AppPath = dir.path() + u'/';
        window = std::make_unique<TfrmMain>(options);
        window->show();
        QApplication::processEvents();
    }
    ~Game()
    {
        window.reset();
        SetBoxes(nullptr);
    }
    TPanel *armed() const
    {
        for (int n = 1; n <= 5; ++n)
            if (window->Square(n)->OnClick)
                return window->Square(n);
        return nullptr;
    }
    // Clicks the armed square and lets the window repaint.
    void click()
    {
        TPanel *square = armed();
        QTest::mouseClick(square, Qt::LeftButton, {}, square->rect().center());
        window->repaint();
    }
    QTemporaryDir dir;
    StillClock clock;
    QuietBoxes boxes;
    std::unique_ptr<TfrmMain> window;
};

void BM_SquareClick(benchmark::State &state)
{
    Game game;
    for (auto _ : state) {
        if (!game.armed())
            QTest::mouseClick(game.window->btnStart, Qt::LeftButton);
        game.click();
    }
}
BENCHMARK(BM_SquareClick)->Unit(benchmark::kMicrosecond);

void BM_WholeGame(benchmark::State &state)
{
    Game game;
    int64_t clicks = 0;
    for (auto _ : state) {
        QTest::mouseClick(game.window->btnStart, Qt::LeftButton);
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
