#include "ProgressData.h"

#include "GameRules.h"

#include <algorithm>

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

// The totals of the chosen games (indices in playing order) as points, at most about
// maxPoints: beyond that each run of games keeps only its lowest and highest total, in the
// order they were played.
QList<QPointF> thinnedTotals(const std::vector<int32_t> &totals, const std::vector<int> &chosen, int maxPoints)
{
    QList<QPointF> points;
    const qsizetype n = qsizetype(chosen.size());
    const auto total = [&](qsizetype i) { return totals[size_t(chosen[size_t(i)])]; };
    const auto point = [&](qsizetype i) { return QPointF(double(chosen[size_t(i)] + 1), double(total(i))); };
    if (n <= maxPoints) {
        points.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            points << point(i);
        return points;
    }
    const qsizetype runs = std::max(1, maxPoints / 2);
    points.reserve(2 * runs);
    for (qsizetype r = 0; r < runs; ++r) {
        const qsizetype from = r * n / runs, to = (r + 1) * n / runs;
        qsizetype low = from, high = from;
        for (qsizetype i = from + 1; i < to; ++i) {
            if (total(i) < total(low))
                low = i;
            if (total(i) > total(high))
                high = i;
        }
        points << point(std::min(low, high));
        if (low != high)
            points << point(std::max(low, high));
    }
    return points;
}

// The best total so far of the chosen games as steps, on to the last game of the history.
QList<QPointF> bestSoFar(const std::vector<int32_t> &totals, const std::vector<int> &chosen)
{
    QList<QPointF> steps;
    if (chosen.empty())
        return steps;
    int32_t best = totals[size_t(chosen.front())];
    steps << QPointF(chosen.front() + 1, best);
    for (size_t i = 1; i < chosen.size(); ++i) {
        const int g = chosen[i];
        if (totals[size_t(g)] > best) {
            steps << QPointF(g + 1, best) << QPointF(g + 1, totals[size_t(g)]);
            best = totals[size_t(g)];
        }
    }
    if (steps.last().x() != double(totals.size()))
        steps << QPointF(double(totals.size()), best);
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

    const std::vector<int32_t> &totals = games.Totals();
    std::vector<int> oneLevel, bothLevels;
    oneLevel.reserve(totals.size());
    for (size_t i = 0; i < totals.size(); ++i)
        (games.Levels()[i] == 2 ? bothLevels : oneLevel).push_back(int(i));
    data.BestTotal = *std::max_element(totals.begin(), totals.end());
    data.Totals = thinnedTotals(totals, oneLevel, maxPoints);
    data.TotalsBothLevels = thinnedTotals(totals, bothLevels, maxPoints);
    data.BestSoFar = bestSoFar(totals, oneLevel);
    data.BestSoFarBothLevels = bestSoFar(totals, bothLevels);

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
