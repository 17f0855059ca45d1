#pragma once
// The progress window "Tazmo progress": a summary with the sum of best stages and where the
// last game stands, the last game stage by stage against the player's best (gold, green, red)
// with each stage's spread, the moves between the squares from the click log, the totals of
// one- and two-level games, and every game to export. A plain top-level window beside the main
// window, off the playfield: it never holds up the game and may stay open while playing.
#include "Coaching.h"
#include "GameExport.h"
#include "History.h"
#include "HistorySummary.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

class QChart;
class QChartView;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableWidget;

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
    // highest total of each run of games, which draws the same at any window width.
    QList<QPointF> Totals;
    QList<QPointF> TotalsBothLevels;
    // The best total so far of each series as steps: a point where each new best begins, and
    // the last game of the history.
    QList<QPointF> BestSoFar;
    QList<QPointF> BestSoFarBothLevels;
    int32_t BestTotal = 0;  // of every game
    std::vector<TStageStat> PerStage;  // the stages some game played, in order
    QDateTime FirstFinished;
};

// Up to this many points of each series of totals are drawn.
constexpr int MaxTotalPoints = 2000;
TProgressData BuildProgressData(const std::vector<TGameRecord> &games, int maxPoints = MaxTotalPoints);
TProgressData ProgressDataOf(const THistorySummary &games, int maxPoints = MaxTotalPoints);
// The target of a stage numbered as in the history (1 to 24), in milliseconds.
int32_t StageTargetMs(int stage);
QColor StageColour(int stage);

// An axis of whole numbers: its range and the step between its labels, a whole 1, 2 or 5
// times a power of ten, so no two labels read the same, whatever few values there are.
struct TWholeAxis {
    double Min = 0;
    double Max = 1;
    double Step = 1;
};
TWholeAxis WholeAxis(double low, double high, int labels);

// Where the progress window goes, as its frame on the screen: beside the main window's frame
// (as the window manager draws it) where the screen has room for it, else the largest side of
// the main window that holds `least`. Never over any part of the main window; nothing (left
// where the window manager puts it) where no side holds `least`. All in screen coordinates.
QRect PlaceBeside(const QRect &screen, const QRect &mainFrame, const QRect &playfield, const QSize &wanted,
                  const QSize &least);

class TfrmProgress : public QWidget {
    Q_OBJECT
public:
    // The history the main window appends to; the click log and the install's key are read
    // from appPath.
    TfrmProgress(THistory &history, const QString &appPath, QWidget *parent = nullptr);
    ~TfrmProgress() override;

    // The main window it opens beside and the playfield it never covers.
    void SetBeside(QWidget *mainWindow, QWidget *playfield);
    // Who the exported records name; asked at each export.
    std::function<QString()> Nickname;

    // Shows the window, placed beside the main window when it was hidden, and raises it; the
    // first time it reads the history and draws. Without `activate` (during a stage) the main
    // window keeps the focus and the squares the clicks.
    void Open(bool activate = true);
    // Reads the history when it has not been read and draws everything anew. A history that
    // cannot be read is reported the first time, and the window then says so in its one line.
    void Refresh();
    // Places the window beside the main window on a screen with this available area.
    void PlaceOn(const QRect &screen);

    // Event handlers.
    void btnExportClick();

    const TProgressData &Data() const { return data; }
    const TCoaching &Coaching() const { return coaching; }

    QLabel *lblSummary = nullptr;
    QPushButton *btnExport = nullptr;
    QScrollArea *scrContent = nullptr;
    QLabel *lblStages = nullptr;
    QTableWidget *tblStages = nullptr;
    QLabel *lblDirections = nullptr;
    QTableWidget *tblDirections = nullptr;
    QChartView *chtLastGame = nullptr;
    QChartView *chtTotals = nullptr;
    QChartView *chtStages = nullptr;

    // The columns of the stage table and of the directions table.
    enum TStageColumn { colStage, colTarget, colLast, colBest, colDifference, colMedian, colSpread, StageColumns };
    enum TDirectionColumn { colMove, colOut, colOutMissed, colBack, colBackMissed, DirectionColumns };
    static const QColor Gold, Green, Red;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void createControls();
    // Once the window manager has framed the window placed beside the main window: its own
    // frame fitted into that place.
    void fitFrame();
    void arrange(bool wide);
    void showLine(const QString &text);
    void draw();
    QString summaryText() const;
    void readClicks();
    void fillStageTable();
    void fillDirections();
    QChart *lastGameChart() const;
    QChart *totalsChart() const;
    QChart *stagesChart() const;
    static void replaceChart(QChartView *view, QChart *chart);
    QWidget *content() const;

    THistory &history;
    QString appPath;
    QPointer<QWidget> mainWindow;
    QPointer<QWidget> playfield;
    TProgressData data;
    TCoaching coaching;
    std::vector<TGameClicks> latestClicks;
    QString clicksProblem;  // why the click log could not be read, empty when it could
    QRect placed;  // the frame taken beside the main window, until the window manager framed the window
    bool drawn = false;
    bool keepOffFocus = false;  // opened during a stage: an activation now goes back to the game
    int columns = 0;  // 1 or 2 as arranged, 0 before
};

// The program and the player the exported records name: the nickname given ("-" for none) and
// the install's key, made now when there is none yet; none when it can be neither read nor made.
TExportOwner ExportOwnerOf(const QString &appPath, const QString &nickname);
