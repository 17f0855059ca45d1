// Opening the progress window on a long history: 100,000 and 1,000,000 games in "Tazmo.his"
// with the clicks of the latest 100,000 games in "Tazmo.clk" (some 600 MB; the window reads
// only its end). The window reads the summary kept in "Tazmo.hsum" and the games played since,
// works out the charts' data and the coaching, and is shown and drawn offscreen (goal: under
// 0.25 s whatever the history's length), with the peak memory it took beside it. Making the
// summary from the whole history, once, is measured apart.
//
// Figures (CPU time, peak memory above the start; two shared cores, load 5.5 to 7, two runs):
// 115 to 142 ms and 13 to 14 MiB at 100,000 games, 128 to 169 ms and 15 to 19 MiB at 1,000,000
// (124 to 151 and 152 to 183 ms 100 games behind).
// Before the summary kept its totals in runs (5 bytes a game) and the totals chart drew from
// them: 123 ms and 13 MiB, 234 ms and 35 MiB at the same load, half of it reading the summary.
#include "ClickLog.h"
#include "ClickLogTail.h"
#include "Coaching.h"
#include "History.h"
#include "HistorySummary.h"
#include "Progress.h"

#include <QApplication>
#include <QChartView>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimeZone>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>

namespace {
constexpr int GameCounts[] = {100000, 1000000};
// The click log holds the clicks of this many of the latest games.
constexpr int ClickGames = 100000;
// Games played since the summary was last kept, in the opening that catches up with them.
constexpr int GamesSince = 100;
const QString SummaryBehind = QStringLiteral("Tazmo.hsum.behind");

// The resident memory now and at its peak since the peak was last reset, in bytes.
qint64 statusBytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Starts the peak over from the memory in use now (Linux: writing 5 to clear_refs), after
// handing back what earlier runs freed, which would otherwise hide their share.
void resetPeak()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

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

// The summary of the history so far, kept aside for the opening that catches up with later games.
void KeepSummaryBehind(const QString &path, const QByteArray &history)
{
    WriteFile(path + QStringLiteral("Tazmo.his"), history, QIODevice::WriteOnly);
    THistory earlier(path);
    (void)earlier.Summarise();
    QFile::remove(path + SummaryBehind);
    if (!QFile::rename(path + THistorySummaryFile::FileName, path + SummaryBehind))
        qFatal("cannot keep the summary aside");
}

// A player who gets faster over the games, a third of them through level 2.
QString WriteHistory(const QTemporaryDir &dir, int gameCount)
{
    std::mt19937 random(16);
    std::normal_distribution<double> noise(0.0, 600.0);
    const QString path = dir.path() + u'/';
    const QString clickLog = TClickLog(path).FileName();
    WriteFile(clickLog, TClickLog::Header + "\r\n", QIODevice::WriteOnly);
    QByteArray clicks;
    QByteArray bytes = THistory::Header + "\r\n";
    bytes.reserve(qsizetype(gameCount) * 170);
    const QDateTime start(QDate(2025, 1, 1), QTime(18, 0), QTimeZone(3600));
    for (int g = 0; g < gameCount; ++g) {
        TGameRecord game;
        game.SetFinished(start.addSecs(qint64(g) * 600));
        game.Levels = g % 3 == 0 ? 2 : 1;
        const double skill = 1.3 - 0.5 * g / gameCount;
        int32_t total = 0;
        for (int s = 0; s < game.Levels * TGameRecord::StagesPerLevel; ++s) {
            const int32_t target = StageTargetMs(s + 1);
            game.Times[size_t(s)] = std::max(300, int32_t(target * skill + noise(random)));
            total += target - game.Times[size_t(s)] + 40 * (s + 1);
        }
        game.Total = total;
        if (g == gameCount - GamesSince)
            KeepSummaryBehind(path, bytes);
        bytes += THistory::FormatLine(game);
        if (g >= gameCount - ClickGames)
            clicks += TClickLog::FormatRows(game, GameClicks(game, random));
        if (clicks.size() > 64 * 1024 * 1024 || g + 1 == gameCount) {
            WriteFile(clickLog, clicks, QIODevice::Append);
            clicks.clear();
        }
    }
    WriteFile(path + QStringLiteral("Tazmo.his"), bytes, QIODevice::WriteOnly);
    THistory history(path);
    (void)history.Summarise();
    return path;
}

// The data folder of a history of `games` games, written the first time it is asked for.
const QString &Folder(int games)
{
    static std::map<int, std::pair<std::unique_ptr<QTemporaryDir>, QString>> folders;
    auto &[dir, path] = folders[games];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        path = WriteHistory(*dir, games);
    }
    return path;
}

void BM_ReadHistory(benchmark::State &state)
{
    for (auto _ : state) {
        THistory history(Folder(int(state.range(0))));
        (void)history.Load();
        benchmark::DoNotOptimize(history.Games().size());
    }
    state.counters["games"] = double(state.range(0));
}
BENCHMARK(BM_ReadHistory)->Arg(GameCounts[0])->Arg(GameCounts[1])->Unit(benchmark::kMillisecond);

// The slow way, once after the history was replaced: the summary made from every game and kept.
void BM_SummariseWholeHistory(benchmark::State &state)
{
    const QString &folder = Folder(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(folder + THistorySummaryFile::FileName);
        state.ResumeTiming();
        THistory history(folder);
        (void)history.Summarise();
        benchmark::DoNotOptimize(history.Summary().Games());
    }
}
BENCHMARK(BM_SummariseWholeHistory)->Arg(GameCounts[0])->Arg(GameCounts[1])->Unit(benchmark::kMillisecond);

// The quick way, at every opening: the kept summary read, and nothing added since.
void BM_ReadSummary(benchmark::State &state)
{
    for (auto _ : state) {
        THistory history(Folder(int(state.range(0))));
        (void)history.Summarise();
        benchmark::DoNotOptimize(history.Summary().Games());
    }
}
BENCHMARK(BM_ReadSummary)->Arg(GameCounts[0])->Arg(GameCounts[1])->Unit(benchmark::kMillisecond);

void BM_BuildProgressData(benchmark::State &state)
{
    THistory history(Folder(int(state.range(0))));
    (void)history.Summarise();
    for (auto _ : state)
        benchmark::DoNotOptimize(ProgressDataOf(history.Summary()).PerStage.size());
}
BENCHMARK(BM_BuildProgressData)->Arg(GameCounts[0])->Arg(GameCounts[1])->Unit(benchmark::kMillisecond);

// The latest 20 games of the click log, read from its end.
void BM_ReadLatestClicks(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadClickLogTail(Folder(int(state.range(0))), TCoaching::RecentGames).Games.size());
    state.counters["log MB"] = double(QFileInfo(TClickLog(Folder(int(state.range(0)))).FileName()).size()) / 1e6;
}
BENCHMARK(BM_ReadLatestClicks)->Arg(GameCounts[0])->Unit(benchmark::kMillisecond);

void BM_BuildCoaching(benchmark::State &state)
{
    THistory history(Folder(int(state.range(0))));
    (void)history.Summarise();
    const std::vector<TGameClicks> clicks = ReadClickLogTail(Folder(int(state.range(0))), TCoaching::RecentGames).Games;
    for (auto _ : state)
        benchmark::DoNotOptimize(TCoaching::Of(history.Summary(), clicks).Stages.size());
}
BENCHMARK(BM_BuildCoaching)->Arg(GameCounts[0])->Arg(GameCounts[1])->Unit(benchmark::kMillisecond);

// The player's whole wait: the files read, the data worked out, the window shown and painted;
// and the most memory it took above what was in use before. With `since`, the kept summary
// is GamesSince games behind, as after an evening of play: the opening catches up and keeps it.
void OpenProgressWindow(benchmark::State &state, bool since)
{
    const int games = int(state.range(0));
    const QString &folder = Folder(games);
    const QString summary = folder + THistorySummaryFile::FileName;
    qint64 peak = 0;
    for (auto _ : state) {
        if (since) {
            state.PauseTiming();
            QFile::remove(summary);
            if (!QFile::copy(folder + SummaryBehind, summary))
                state.SkipWithError("the summary kept aside is missing");
            state.ResumeTiming();
        }
        // Handing back freed memory is the bench's own work, not the window's.
        state.PauseTiming();
        resetPeak();
        const qint64 before = statusBytes("VmRSS:");
        state.ResumeTiming();
        THistory history(folder);
        TfrmProgress window(history, folder);
        window.Open();
        QApplication::processEvents();
        const QPixmap drawn = window.grab();
        benchmark::DoNotOptimize(drawn.cacheKey());
        state.PauseTiming();
        // TAZMO_BENCH_GRAB=folder: the charts as drawn, to compare one version's with another's.
        if (const QString grabs = qEnvironmentVariable("TAZMO_BENCH_GRAB"); !grabs.isEmpty()) {
            const QList<QChartView *> charts = window.findChildren<QChartView *>();
            for (qsizetype c = 0; c < charts.size(); ++c)
                charts[c]->grab().save(QStringLiteral("%1/chart%2-%3.png").arg(grabs).arg(c).arg(games));
        }
        peak = std::max(peak, statusBytes("VmHWM:") - before);
        if (window.Data().Games != games)
            state.SkipWithError("not every game was read");
        if (window.Coaching().ClickGames != TCoaching::RecentGames)
            state.SkipWithError("the latest games' clicks were not read");
        state.ResumeTiming();
    }
    state.counters["peak MiB"] = double(peak) / (1024 * 1024);
    state.counters["summary MB"] = double(QFileInfo(summary).size()) / 1e6;
}

void BM_OpenProgressWindow(benchmark::State &state)
{
    OpenProgressWindow(state, false);
}
BENCHMARK(BM_OpenProgressWindow)->Arg(GameCounts[0])->Arg(GameCounts[1])->Unit(benchmark::kMillisecond);

void BM_OpenProgressWindowAfterGames(benchmark::State &state)
{
    OpenProgressWindow(state, true);
}
BENCHMARK(BM_OpenProgressWindowAfterGames)->Arg(GameCounts[0])->Arg(GameCounts[1])->Unit(benchmark::kMillisecond);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window asks for the league's files: here a local port that nobody answers on.
    if (qEnvironmentVariableIsEmpty("TAZMO_LEAGUE_URL"))
        qputenv("TAZMO_LEAGUE_URL", "https://127.0.0.1:9/league/");
    QApplication app(argc, argv);
    for (const int games : GameCounts)
        Folder(games);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
