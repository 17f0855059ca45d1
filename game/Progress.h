#pragma once
// The progress window "Tazmo progress": a summary with the sum of best stages and where the
// last game stands, the last game stage by stage against the player's best (gold, green, red)
// with each stage's spread, the moves between the squares from the click log, the totals of
// one- and two-level games, and every game to export. A plain top-level window beside the main
// window, off the playfield: it never holds up the game and may stay open while playing.
#include "ClickLog.h"
#include "Coaching.h"
#include "History.h"
#include "ProgressData.h"

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QChart;
class QChartView;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableWidget;
class TLeaguePart;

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
    TLeaguePart *league = nullptr;  // the league's word on the player's games (ProgressLeague.h)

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
    // The coaching panel's labels and tables, and the chart views, inside the scrolled part.
    void createTables(QWidget *inside);
    void createCharts(QWidget *inside);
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
