// Opening the progress window on a long history: 100,000 games read from "Tazmo.his", worked
// into the charts' data, and the window shown and drawn offscreen (goal: under 0.5 s).
#include "History.h"
#include "Progress.h"

#include <QApplication>
#include <QChartView>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimeZone>
#include <benchmark/benchmark.h>
#include <random>

namespace {
constexpr int GameCount = 100000;

// A player who gets faster over two years of games, a third of them through level 2.
QString WriteHistory(const QTemporaryDir &dir)
{
    std::mt19937 random(16);
    std::normal_distribution<double> noise(0.0, 600.0);
    QByteArray bytes = THistory::Header + "\r\n";
    bytes.reserve(GameCount * 170);
    const QDateTime start(QDate(2025, 1, 1), QTime(18, 0), QTimeZone(3600));
    for (int g = 0; g < GameCount; ++g) {
        TGameRecord game;
        game.SetFinished(start.addSecs(qint64(g) * 600));
        game.Levels = g % 3 == 0 ? 2 : 1;
        const double skill = 1.3 - 0.5 * g / GameCount;
        int32_t total = 0;
        for (int s = 0; s < game.Levels * TGameRecord::StagesPerLevel; ++s) {
            const int32_t target = StageTargetMs(s + 1);
            game.Times[size_t(s)] = std::max(300, int32_t(target * skill + noise(random)));
            total += target - game.Times[size_t(s)] + 40 * (s + 1);
        }
        game.Total = total;
        bytes += THistory::FormatLine(game);
    }
    const QString path = dir.path() + u'/';
    QFile file(path + QStringLiteral("Tazmo.his"));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the history");
    return path;
}

const QString &Folder()
{
    static QTemporaryDir dir;
    static const QString path = WriteHistory(dir);
    return path;
}

void BM_ReadHistory(benchmark::State &state)
{
    for (auto _ : state) {
        THistory history(Folder());
        (void)history.Load();
        benchmark::DoNotOptimize(history.Games().size());
    }
    state.counters["games"] = GameCount;
}
BENCHMARK(BM_ReadHistory)->Unit(benchmark::kMillisecond);

void BM_BuildProgressData(benchmark::State &state)
{
    THistory history(Folder());
    (void)history.Load();
    const std::vector<TGameRecord> &games = history.Games();
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildProgressData(games).PerStage.size());
}
BENCHMARK(BM_BuildProgressData)->Unit(benchmark::kMillisecond);

// The player's whole wait: the file read, the data worked out, the window shown and painted.
void BM_OpenProgressWindow(benchmark::State &state)
{
    for (auto _ : state) {
        THistory history(Folder());
        TfrmProgress window(history);
        window.Open();
        QApplication::processEvents();
        const QPixmap drawn = window.grab();
        benchmark::DoNotOptimize(drawn.cacheKey());
        if (window.Data().Games != GameCount)
            state.SkipWithError("not every game was read");
    }
}
BENCHMARK(BM_OpenProgressWindow)->Unit(benchmark::kMillisecond);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Folder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
