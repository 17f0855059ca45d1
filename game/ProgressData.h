#pragma once
// What the progress window's summary line and charts show, worked out from the summary of the
// history: no widgets.
#include "HistorySummary.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <cstdint>
#include <vector>

// What the charts show, worked out from the games of the history.
struct TProgressData {
    struct TStageBar {
        int Stage = 0;  // 1 to 12 level 1, 13 to 24 level 2, as in the history file
        int32_t TimeMs = 0;
        int32_t TargetMs = 0;
        QColor Color;  // the stage's colour under or at the target, grey over it
        bool OverTarget = false;
    };
    struct TStageStat {
        int Stage = 0;
        int32_t TargetMs = 0;
        int Games = 0;  // games that played the stage
        int32_t BestMs = 0;
        double MedianMs = 0;  // of an even count, the mean of the two middle times
    };

    int Games = 0;
    TGameRecord Last;
    std::vector<TStageBar> LastGame;
    // (game number, total) of the one-level games, then of the two-level games: totals of
    // another scale, drawn as series of their own. A long history is thinned to the lowest and
    // highest total of each run of GamesPerRun games, which draws the same once a run is no
    // wider than a pixel.
    QList<QPointF> Totals;
    QList<QPointF> TotalsBothLevels;
    // The best total so far of each series as steps: a point where each new best begins, and
    // the last game of the history; of a thinned history, the first and the highest new best of
    // each run.
    QList<QPointF> BestSoFar;
    QList<QPointF> BestSoFarBothLevels;
    int GamesPerRun = 1;
    int32_t BestTotal = 0;  // of every game
    std::vector<TStageStat> PerStage;  // the stages some game played, in order
    QDateTime FirstFinished;
};

// Up to this many points of each series of totals are drawn: two per run of games.
constexpr int MaxTotalPoints = 2000;
// From every game at hand, or from the summary of the history.
TProgressData BuildProgressData(const std::vector<TGameRecord> &games, int maxPoints = MaxTotalPoints);
TProgressData ProgressDataOf(const THistorySummary &games, int maxPoints = MaxTotalPoints);
// The target of a stage numbered as in the history (1 to 24), in milliseconds.
int32_t StageTargetMs(int stage);
QColor StageColour(int stage);

// A stage over its target is drawn in this grey instead of its colour.
inline const QColor OverTargetGrey(160, 160, 164);
