#include "ProgressData.h"

#include "GameRules.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {
// A game's stages as bars in their colours, grey over the target.
std::vector<TProgressData::TStageBar> stageBars(const TGameRecord &game)
{
    std::vector<TProgressData::TStageBar> bars;
    for (int s = 1; s <= game.Levels * TGameRules::StagesPerLevel; ++s) {
        TProgressData::TStageBar bar;
        bar.Stage = s;
        bar.TimeMs = game.Times[size_t(s - 1)];
        bar.TargetMs = StageTargetMs(s);
        bar.OverTarget = bar.TimeMs > bar.TargetMs;
        bar.Color = bar.OverTarget ? OverTargetGrey : StageColour(s);
        bars.push_back(bar);
    }
    return bars;
}

using TRun = THistorySummary::TRun;

// The summary's runs of games joined `together` at a time: as many as are drawn.
std::vector<TRun> joinedRuns(const std::vector<TRun> &runs, int together)
{
    std::vector<TRun> joined((runs.size() + size_t(together) - 1) / size_t(together));
    for (size_t r = 0; r < runs.size(); ++r)
        joined[r / size_t(together)].Join(runs[r]);
    return joined;
}

QPointF point(int32_t game, int32_t total)
{
    return {double(game) + 1, double(total)};
}

// Each run's lowest and highest total in the order they were played: the line between them
// spans whatever the run's other games would have drawn in its place.
QList<QPointF> totalsOf(const std::vector<TRun> &runs)
{
    QList<QPointF> points;
    for (const TRun &run : runs) {
        if (run.Games == 0)
            continue;
        const bool lowFirst = run.LowGame <= run.HighGame;
        points << (lowFirst ? point(run.LowGame, run.Low) : point(run.HighGame, run.High));
        if (run.LowGame != run.HighGame)
            points << (lowFirst ? point(run.HighGame, run.High) : point(run.LowGame, run.Low));
    }
    return points;
}

// The best total so far as steps, on to the last game of the history: up where a run's first
// new best was played, and up again to its highest total where that was played. A run of one
// game each gives every step.
QList<QPointF> bestSoFar(const std::vector<TRun> &runs, int games)
{
    QList<QPointF> steps;
    std::optional<int32_t> best;
    for (const TRun &run : runs) {
        if (run.FirstBestGame < 0)
            continue;
        if (best)
            steps << point(run.FirstBestGame, *best);
        steps << point(run.FirstBestGame, run.FirstBest);
        if (run.High > run.FirstBest)
            steps << point(run.HighGame, run.FirstBest) << point(run.HighGame, run.High);
        best = run.High;
    }
    if (best && steps.last().x() != double(games))
        steps << QPointF(double(games), *best);
    return steps;
}
}

int32_t StageTargetMs(int stage)
{
    return TGameRules::TargetMs(stage);
}

QColor StageColour(int stage)
{
    return QColor::fromRgb(TGameRules::Stage(stage).Rgb);
}

TProgressData BuildProgressData(const std::vector<TGameRecord> &games, int maxPoints)
{
    return ProgressDataOf(THistorySummary::Of(games), maxPoints);
}

TProgressData ProgressDataOf(const THistorySummary &games, int maxPoints)
{
    TProgressData data;
    data.Games = games.Games();
    if (data.Games == 0)
        return data;

    data.Last = games.Last();
    data.FirstFinished = games.First().Finished();
    data.LastGame = stageBars(data.Last);

    // Runs of games joined until each series has at most maxPoints points, two per run.
    const int runs = int(games.Runs(1).size()), drawn = std::max(1, maxPoints / 2);
    const int together = (runs + drawn - 1) / drawn;
    data.GamesPerRun = together * games.RunLength();
    const std::vector<TRun> oneLevel = joinedRuns(games.Runs(1), together);
    const std::vector<TRun> bothLevels = joinedRuns(games.Runs(2), together);
    data.BestTotal = std::numeric_limits<int32_t>::min();
    for (int levels = 1; levels <= TGameRules::MaxLevels; ++levels)
        if (const std::optional<TGameRecord> &best = games.BestGame(levels))
            data.BestTotal = std::max(data.BestTotal, best->Total);
    data.Totals = totalsOf(oneLevel);
    data.TotalsBothLevels = totalsOf(bothLevels);
    data.BestSoFar = bestSoFar(oneLevel, data.Games);
    data.BestSoFarBothLevels = bestSoFar(bothLevels, data.Games);

    for (int s = 1; s <= TGameRecord::StageCount; ++s) {
        TProgressData::TStageStat stat;
        stat.Games = games.StageGames(s);
        if (stat.Games == 0)
            continue;
        stat.Stage = s;
        stat.TargetMs = StageTargetMs(s);
        stat.BestMs = games.BestMs(s);
        stat.MedianMs = games.MedianMs(s);
        data.PerStage.push_back(stat);
    }
    return data;
}
