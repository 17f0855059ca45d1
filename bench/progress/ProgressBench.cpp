// Opening the progress window on a long history: 100,000 games read from "Tazmo.his" with
// every click of every game in "Tazmo.clk" (some 600 MB), worked into the charts' data and the
// coaching, and the window shown and drawn offscreen (goal: under 0.5 s).
#include "ClickLog.h"
#include "ClickLogTail.h"
#include "Coaching.h"
#include "History.h"
#include "Progress.h"

#include <QApplication>
#include <QChartView>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimeZone>
#include <benchmark/benchmark.h>
#include <random>

namespace {
constexpr int GameCount = 100000;

// The clicks of a game: every cycle the centre and an outer square, the stage's time spread
// over them, and now and then a click beside the square.
std::vector<TClick> GameClicks(const TGameRecord &game, std::mt19937 &random)
{
    std::vector<TClick> clicks;
    std::uniform_int_distribution<int> square(1, 4), offset(-12, 12), miss(0, 24);
    int64_t ms = 0;
    for (int level = 1; level <= game.Levels; ++level)
        for (int stage = 1; stage <= TGameRecord::StagesPerLevel; ++stage) {
            const int hits = TGameRules::HitsInStage(level, stage);
            const int32_t time = game.Times[size_t((level - 1) * TGameRecord::StagesPerLevel + stage - 1)];
            for (int h = 0; h < hits; ++h) {
                TClick click;
                click.Level = level;
                click.Stage = stage;
                click.Dx = offset(random);
                click.Dy = offset(random);
                if (miss(random) == 0) {
                    click.Ms = ms + time / hits / 2;
                    click.Square = square(random);
                    clicks.push_back(click);
                }
                ms += time / hits;
                click.Ms = ms;
                click.Square = h % 2 ? square(random) : 5;
                click.Hit = true;
                clicks.push_back(click);
            }
        }
    return clicks;
}

void WriteFile(const QString &fileName, const QByteArray &bytes, QIODevice::OpenMode mode)
{
    QFile file(fileName);
    if (!file.open(mode) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(fileName));
}

// A player who gets faster over two years of games, a third of them through level 2.
QString WriteHistory(const QTemporaryDir &dir)
{
    std::mt19937 random(16);
    std::normal_distribution<double> noise(0.0, 600.0);
    const QString path = dir.path() + u'/';
    const QString clickLog = TClickLog(path).FileName();
    WriteFile(clickLog, TClickLog::Header + "\r\n", QIODevice::WriteOnly);
    QByteArray clicks;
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
        clicks += TClickLog::FormatRows(game, GameClicks(game, random));
        if (clicks.size() > 64 * 1024 * 1024 || g + 1 == GameCount) {
            WriteFile(clickLog, clicks, QIODevice::Append);
            clicks.clear();
        }
    }
    WriteFile(path + QStringLiteral("Tazmo.his"), bytes, QIODevice::WriteOnly);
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

// The latest 20 games of the click log, read from its end.
void BM_ReadLatestClicks(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadLatestClicks(Folder(), TCoaching::RecentGames).size());
    state.counters["log MB"] = double(QFileInfo(TClickLog(Folder()).FileName()).size()) / 1e6;
}
BENCHMARK(BM_ReadLatestClicks)->Unit(benchmark::kMillisecond);

void BM_BuildCoaching(benchmark::State &state)
{
    THistory history(Folder());
    (void)history.Load();
    const std::vector<TGameRecord> &games = history.Games();
    const std::vector<TGameClicks> clicks = ReadLatestClicks(Folder(), TCoaching::RecentGames);
    for (auto _ : state)
        benchmark::DoNotOptimize(TCoaching::Build(games, clicks).Stages.size());
}
BENCHMARK(BM_BuildCoaching)->Unit(benchmark::kMillisecond);

// The player's whole wait: the file read, the data worked out, the window shown and painted.
void BM_OpenProgressWindow(benchmark::State &state)
{
    for (auto _ : state) {
        THistory history(Folder());
        TfrmProgress window(history, Folder());
        window.Open();
        QApplication::processEvents();
        const QPixmap drawn = window.grab();
        benchmark::DoNotOptimize(drawn.cacheKey());
        if (window.Data().Games != GameCount)
            state.SkipWithError("not every game was read");
        if (window.Coaching().ClickGames != TCoaching::RecentGames)
            state.SkipWithError("the latest games' clicks were not read");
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
