#pragma once
// The progress window "Tazmo progress": the last game stage by stage against the targets,
// the total of every game with the best so far, and each stage's best and median time.
// A plain top-level window: it never holds up the game and may stay open while playing.
#include "History.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

class QChart;
class QChartView;
class QLabel;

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
    // (game number, total) from the first game on; a long history is thinned to the lowest
    // and highest total of each run of games, which draws the same at any window width.
    QList<QPointF> Totals;
    // The best total so far as steps: a point where each new best begins, and the last game.
    QList<QPointF> BestSoFar;
    int32_t BestTotal = 0;
    std::vector<TStageStat> PerStage;  // the stages some game played, in order
    QDateTime FirstFinished;
};

// Up to this many points of the totals are drawn.
constexpr int MaxTotalPoints = 2000;
TProgressData BuildProgressData(const std::vector<TGameRecord> &games, int maxPoints = MaxTotalPoints);
// The target of a stage numbered as in the history (1 to 24), in milliseconds.
int32_t StageTargetMs(int stage);
QColor StageColour(int stage);

class TfrmProgress : public QWidget {
    Q_OBJECT
public:
    explicit TfrmProgress(THistory &history, QWidget *parent = nullptr);
    ~TfrmProgress() override;

    // Shows and raises the window; the first time it reads the history and draws.
    void Open();
    // Reads the history when it has not been read and draws everything anew. A history that
    // cannot be read is reported the first time, and the window then says so in its one line.
    void Refresh();

    const TProgressData &Data() const { return data; }

    QLabel *lblSummary = nullptr;
    QChartView *chtLastGame = nullptr;
    QChartView *chtTotals = nullptr;
    QChartView *chtStages = nullptr;

private:
    void showLine(const QString &text);
    void draw();
    QChart *lastGameChart() const;
    QChart *totalsChart() const;
    QChart *stagesChart() const;
    static void replaceChart(QChartView *view, QChart *chart);

    THistory &history;
    TProgressData data;
    bool drawn = false;
};
