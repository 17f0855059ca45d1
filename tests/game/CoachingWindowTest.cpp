// The progress window's coaching through the real windows: where it opens, that it leaves the
// squares their clicks, its tables, its axes and its export.
#include "GameFixture.h"

#include "Application.h"
#include "ClickLogTail.h"
#include "GameReport.h"
#include "History.h"
#include "Progress.h"
#include "ProgressCharts.h"
#include "ProgressPlacement.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTimeZone>
#include <QTimer>
#include <QValueAxis>

namespace {
const QByteArray ClickHeader = "finished,level,stage,ms,square,hit,dx,dy\r\n";

TGameRecord CoachedGame(int32_t total, std::vector<int32_t> times, int minute)
{
    TGameRecord game;
    game.SetFinished(QDateTime(QDate(2026, 12, 14), QTime(20, 0), QTimeZone(3600)).addSecs(60 * minute));
    game.Levels = times.size() > 12 ? 2 : 1;
    game.Total = total;
    for (size_t s = 0; s < times.size(); ++s)
        game.Times[s] = times[s];
    return game;
}

// Rows of the click log for a game: the centre, then each outer square out and back, `outMs`
// and `backMs` apart, with a miss on the playfield before each click on square 3.
QByteArray ClickRows(const TGameRecord &game, int outMs, int backMs)
{
    QByteArray rows;
    int64_t ms = 500;
    const auto row = [&](int square, bool hit) {
        rows += game.FinishedText() + ",1,1," + QByteArray::number(ms) + ',' + QByteArray::number(square) + ','
            + (hit ? "1" : "0") + (square ? ",1,-1\r\n" : ",,\r\n");
    };
    row(5, true);
    for (int square = 1; square <= 4; ++square) {
        if (square == 3) {
            ms += 50;
            row(0, false);
        }
        ms += outMs * (square == 2 ? 2 : 1);
        row(square, true);
        ms += backMs;
        row(5, true);
    }
    return rows;
}

class CoachingWindow : public GameFixture {
public:
    void OpenProgress()
    {
        window->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window.get(), 5000);
        QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
        ASSERT_NE(window->Progress(), nullptr);
    }

    // Three games of level 1 and the last two games' clicks: stage 1 a new best, stage 2
    // as before, stage 3 over the target.
    void WriteHistoryWithClicks()
    {
        std::vector<int32_t> last(12, 6000);
        last[0] = 7000;
        last[2] = 8500;
        games = {CoachedGame(900, std::vector<int32_t>(12, 7500), 1), CoachedGame(1000, std::vector<int32_t>(12, 6000), 2),
                 CoachedGame(950, last, 3)};
        THistory history(dir.Path());
        for (const TGameRecord &game : games)
            EXPECT_TRUE(history.Append(game).Ok());
        dir.Write("Tazmo.clk", ClickHeader + ClickRows(games[1], 400, 300) + ClickRows(games[2], 500, 200));
    }

    std::vector<TGameRecord> games;
};

struct PlaceCase {
    const char *name;
    QRect screen, main;
    QRect expected;
};

class PlaceBesideCase : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceBesideCase, TakesTheFirstSideWithRoomElseTheLargestSideThatHoldsIt)
{
    const PlaceCase &c = GetParam();
    const QRect playfield = QRect(c.main.topLeft() + QPoint(16, 48), QSize(321, 321));
    const QRect place = PlaceBeside(c.screen, c.main, playfield, QSize(960, 740), QSize(120, 240));
    EXPECT_EQ(place, c.expected);
    EXPECT_FALSE(place.intersects(c.main)) << "no part of the main window covered";
    EXPECT_TRUE(place.isNull() || c.screen.contains(place)) << "on the screen";
}

INSTANTIATE_TEST_SUITE_P(
    Screens, PlaceBesideCase,
    ::testing::Values(
        // Right of the main window, as wide as it wants, level with its top.
        PlaceCase{"WideScreenRight", {0, 0, 2560, 1440}, {1028, 528, 504, 384}, {1540, 528, 960, 740}},
        // As wide as the room on the right, lifted so that its whole height fits.
        PlaceCase{"FullHdRight", {0, 0, 1920, 1080}, {708, 348, 504, 384}, {1220, 340, 700, 740}},
        // The main window pushed right: the room is on its left, against it.
        PlaceCase{"MainWindowAtTheRightEdge", {0, 0, 1920, 1080}, {1400, 100, 504, 384}, {432, 100, 960, 740}},
        // A tall narrow screen: below the main window.
        PlaceCase{"PortraitBelow", {0, 0, 768, 1366}, {132, 100, 504, 384}, {0, 492, 768, 740}},
        // No side has room for the whole window: the narrow room on the right, the whole height,
        // off the score column.
        PlaceCase{"At1024x768RightOfTheMainWindowNarrow", {0, 0, 1024, 768}, {260, 192, 504, 384}, {772, 28, 252, 740}},
        PlaceCase{"At800x600MainWindowAtTheLeftEdge", {0, 0, 800, 600}, {0, 108, 504, 384}, {512, 0, 288, 600}},
        PlaceCase{"At800x600ANarrowColumnOnTheRight", {0, 0, 800, 600}, {148, 108, 504, 384}, {660, 0, 140, 600}},
        // No side holds even its least size: not placed.
        PlaceCase{"At640x480NowhereBeside", {0, 0, 640, 480}, {68, 48, 504, 384}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CoachingWindow, OpenedBetweenGamesItIsActivated)
{
    OpenWindow();
    OpenProgress();
    EXPECT_FALSE(window->Progress()->testAttribute(Qt::WA_ShowWithoutActivating));
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window->Progress(), 5000);
}

TEST_F(CoachingWindow, TheStageTableShowsTheLastGameInGoldGreenAndRedWithEachStagesSpread)
{
    WriteHistoryWithClicks();
    OpenWindow();
    OpenProgress();
    TfrmProgress *progress = window->Progress();
    QTableWidget *table = progress->tblStages;
    ASSERT_EQ(table->rowCount(), 12);
    ASSERT_TRUE(table->isVisible());
    const auto text = [table](int row, int column) { return table->item(row, column)->text(); };
    const auto colour = [table](int row, int column) { return table->item(row, column)->background().color(); };
    // Stage 1: 7 s against an earlier best of 7.5 s... and 6 s: slower, under the target.
    EXPECT_EQ(text(0, TfrmProgress::colLast), "7.000");
    EXPECT_EQ(text(0, TfrmProgress::colBest), "6.000");
    EXPECT_EQ(text(0, TfrmProgress::colDifference), "+1.000");
    EXPECT_EQ(colour(0, TfrmProgress::colLast), TfrmProgress::Green);
    EXPECT_EQ(colour(0, TfrmProgress::colDifference), TfrmProgress::Green);
    // Stage 2: as good as the best, under its 9 s target.
    EXPECT_EQ(text(1, TfrmProgress::colDifference), "0.000");
    EXPECT_EQ(colour(1, TfrmProgress::colLast), TfrmProgress::Green);
    // Stage 3: 8.5 s over the 8 s target.
    EXPECT_EQ(colour(2, TfrmProgress::colLast), TfrmProgress::Red);
    EXPECT_EQ(text(2, TfrmProgress::colTarget), "8.000");
    // Median of 7.5, 6 and 7; spread: deviations 0.5, 1, 0 -> 0.5 over three games.
    EXPECT_EQ(text(0, TfrmProgress::colMedian), "7.000");
    EXPECT_EQ(text(0, TfrmProgress::colSpread), "0.500");
    EXPECT_EQ(table->item(0, TfrmProgress::colSpread)->toolTip(), "Over your last 3 games of this stage");
    EXPECT_EQ(QColor(colour(0, TfrmProgress::colStage)), StageColour(1));

    // A new best in a later game turns gold.
    std::vector<int32_t> faster(12, 5900);
    THistory later(dir.Path());
    window.reset();
    frmMain = nullptr;
    EXPECT_TRUE(later.Append(CoachedGame(1100, faster, 4)).Ok());
    OpenWindow();
    OpenProgress();
    table = window->Progress()->tblStages;
    EXPECT_EQ(table->item(0, TfrmProgress::colDifference)->text(), "-0.100");
    EXPECT_EQ(table->item(0, TfrmProgress::colLast)->background().color(), TfrmProgress::Gold);
}

TEST_F(CoachingWindow, TheSummaryGivesTheSumOfBestAndWhereTheLastGameStands)
{
    WriteHistoryWithClicks();
    OpenWindow();
    OpenProgress();
    const QString summary = window->Progress()->lblSummary->text();
    EXPECT_TRUE(summary.startsWith("3 games from 2026-12-14")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Last game: total 950, level 1, better than 50 % of your earlier games of level 1."))
        << summary.toStdString();
    // Best stages: 6 s each but stage 1 (6 s too): 72 s; the best total's game took 72 s.
    EXPECT_TRUE(summary.contains("\nSum of best stages, level 1: 72.000 s, a total of "))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains("your best total 1000 took 72.000 s: 0.000 s to gain.")) << summary.toStdString();
}

TEST_F(CoachingWindow, TheDirectionsComeFromTheClickLogAndNameTheSlowestMove)
{
    WriteHistoryWithClicks();
    OpenWindow();
    OpenProgress();
    TfrmProgress *progress = window->Progress();
    QTableWidget *table = progress->tblDirections;
    ASSERT_TRUE(table->isVisible());
    ASSERT_EQ(table->rowCount(), 4);
    EXPECT_EQ(table->item(0, TfrmProgress::colMove)->text(), "Level 1, top");
    // Out 400 and 500 ms: the median 450; square 2 twice as long; back 300 and 200.
    EXPECT_EQ(table->item(0, TfrmProgress::colOut)->text(), "0.450");
    EXPECT_EQ(table->item(1, TfrmProgress::colOut)->text(), "0.900");
    EXPECT_EQ(table->item(0, TfrmProgress::colBack)->text(), "0.250");
    EXPECT_TRUE(table->item(1, TfrmProgress::colOut)->font().bold()) << "the slowest way out";
    EXPECT_FALSE(table->item(0, TfrmProgress::colOut)->font().bold());
    // A miss on the way to square 3 in each game: 2 of 4 clicks.
    EXPECT_EQ(table->item(2, TfrmProgress::colOutMissed)->text(), "50 %");
    EXPECT_EQ(table->item(2, TfrmProgress::colOut)->text(), "0.500") << "the miss's time belongs to the move";
    EXPECT_EQ(progress->lblDirections->text(),
              "Moves between the squares over your last 2 games with clicks: 20 clicks, 10 % missed. "
              "The slowest move: level 1, centre to left, 0.900 s.");

    // The click log is read again as each game ends: a game appended to it shows at once.
    std::vector<int32_t> times(12, 6500);
    const TGameRecord next = CoachedGame(990, times, 5);
    EXPECT_TRUE(THistory(dir.Path()).Append(next).Ok());
    dir.Write("Tazmo.clk", dir.Read("Tazmo.clk") + ClickRows(next, 500, 200));
    progress->Refresh();
    EXPECT_EQ(progress->Coaching().ClickGames, 3);
}

TEST_F(CoachingWindow, GamesFromBeforeTheClickLogSayWhenTheDirectionsWillCome)
{
    WriteHistoryWithClicks();
    QFile::remove(dir.File("Tazmo.clk"));
    OpenWindow();
    OpenProgress();
    TfrmProgress *progress = window->Progress();
    EXPECT_EQ(progress->lblDirections->text(),
              "The moves between the squares show from your next game on: the games before it kept no clicks.");
    EXPECT_FALSE(progress->tblDirections->isVisible());
    EXPECT_TRUE(progress->tblStages->isVisible()) << "the rest stands";
}

TEST_F(CoachingWindow, AnUnreadableClickLogIsSaidInItsPlaceAndTheRestStands)
{
    WriteHistoryWithClicks();
    dir.Write("Tazmo.clk", "some notes\r\n");
    OpenWindow();
    OpenProgress();
    TfrmProgress *progress = window->Progress();
    EXPECT_EQ(progress->lblDirections->text(),
              "The click log cannot be read: " + dir.File("Tazmo.clk") + " is not a Tazmo click log");
    EXPECT_EQ(progress->tblStages->rowCount(), 12);
    EXPECT_EQ(dir.Read("Tazmo.clk"), "some notes\r\n");
}

// The totals chart's series by name, and its axes.
struct Totals {
    explicit Totals(QChart *chart)
    {
        for (QAbstractSeries *s : chart->series())
            series[s->name()] = static_cast<QLineSeries *>(s);
        x = static_cast<QValueAxis *>(chart->axes(Qt::Horizontal).value(0));
        y = static_cast<QValueAxis *>(chart->axes(Qt::Vertical).value(0));
    }
    QStringList Labels(QValueAxis *axis) const
    {
        QStringList labels;
        for (double v = std::ceil(axis->min() / axis->tickInterval()) * axis->tickInterval(); v <= axis->max(); v += axis->tickInterval())
            labels << QString::asprintf("%d", int(v));
        return labels;
    }
    std::map<QString, QLineSeries *> series;
    QValueAxis *x = nullptr;
    QValueAxis *y = nullptr;
};

TEST_F(CoachingWindow, OneGameDrawsAxesWhoseLabelsNeverRepeat)
{
    EXPECT_TRUE(THistory(dir.Path()).Append(CoachedGame(76174, std::vector<int32_t>(12, 6000), 1)).Ok());
    OpenWindow();
    OpenProgress();
    const Totals totals(window->Progress()->chtTotals->chart());
    ASSERT_NE(totals.y, nullptr);
    ASSERT_NE(totals.x, nullptr);
    EXPECT_EQ(totals.y->tickType(), QValueAxis::TicksDynamic);
    EXPECT_GE(totals.y->tickInterval(), 1);
    EXPECT_EQ(totals.y->tickInterval(), std::round(totals.y->tickInterval()));
    EXPECT_LT(totals.y->min(), 76174);
    EXPECT_GT(totals.y->max(), 76174);
    const QStringList y = totals.Labels(totals.y);
    EXPECT_GE(y.size(), 3);
    EXPECT_EQ(QSet<QString>(y.begin(), y.end()).size(), y.size()) << y.join(", ").toStdString();
    EXPECT_EQ(totals.Labels(totals.x), QStringList({"1"})) << "one game, one label";
}

struct AxisCase {
    double low, high;
};

class WholeAxisCase : public ::testing::TestWithParam<AxisCase> {};

TEST_P(WholeAxisCase, CoversTheValuesWithWholeStepsAndAFewDistinctLabels)
{
    const auto [low, high] = GetParam();
    const TWholeAxis axis = WholeAxis(low, high, 6);
    EXPECT_LE(axis.Min, low);
    EXPECT_GE(axis.Max, high);
    EXPECT_GE(axis.Step, 1);
    EXPECT_EQ(axis.Step, std::round(axis.Step));
    const double labels = (axis.Max - axis.Min) / axis.Step + 1;
    EXPECT_GE(labels, 3);
    EXPECT_LE(labels, 13);
    EXPECT_EQ(std::fmod(axis.Min, axis.Step), 0) << "labels on multiples of the step";
}

INSTANTIATE_TEST_SUITE_P(Values, WholeAxisCase,
                         ::testing::Values(AxisCase{76174, 76174}, AxisCase{76174, 76175}, AxisCase{0, 0},
                                           AxisCase{-5, -5}, AxisCase{-12000, 98000}, AxisCase{1, 100000},
                                           AxisCase{1, 2}));

TEST_F(CoachingWindow, OneAndTwoLevelGamesAreTwoSeriesInTheTotals)
{
    THistory history(dir.Path());
    // Alternating: a saw if drawn as one line.
    for (int g = 0; g < 6; ++g)
        EXPECT_TRUE(history.Append(CoachedGame(g % 2 ? 20000 + g : 5000 + g, std::vector<int32_t>(g % 2 ? 24 : 12, 6000), g)).Ok());
    OpenWindow();
    OpenProgress();
    const TProgressData &data = window->Progress()->Data();
    EXPECT_EQ(data.Totals, QList<QPointF>({{1, 5000}, {3, 5002}, {5, 5004}}));
    EXPECT_EQ(data.TotalsBothLevels, QList<QPointF>({{2, 20001}, {4, 20003}, {6, 20005}}));
    EXPECT_EQ(data.BestSoFar, QList<QPointF>({{1, 5000}, {3, 5000}, {3, 5002}, {5, 5002}, {5, 5004}, {6, 5004}}));
    EXPECT_EQ(data.BestSoFarBothLevels.last(), QPointF(6, 20005));
    const Totals totals(window->Progress()->chtTotals->chart());
    ASSERT_EQ(totals.series.count("Level 1"), 1u);
    ASSERT_EQ(totals.series.count("Both levels"), 1u);
    EXPECT_EQ(totals.series.at("Level 1")->points(), data.Totals);
    EXPECT_EQ(totals.series.at("Both levels")->points(), data.TotalsBothLevels);
    EXPECT_EQ(totals.series.at("Best both")->points(), data.BestSoFarBothLevels);
}

TEST_F(CoachingWindow, ExportWritesTheFileThePlayerChose)
{
    WriteHistoryWithClicks();
    OpenWindow();
    OpenProgress();
    TfrmProgress *progress = window->Progress();
    ASSERT_TRUE(progress->btnExport->isEnabled());

    boxes.QueueSaveFile(dir.File("mine.json"));
    Click(progress->btnExport);
    EXPECT_EQ(boxes.Log.back().kind, ScriptedBoxes::Shown::Message);
    EXPECT_EQ(boxes.Messages().last(), "3 games exported to " + dir.File("mine.json"));
    EXPECT_TRUE(boxes.LastSuggestedFile.endsWith("tazmo-games.json"));
    EXPECT_EQ(boxes.LastFilters.size(), 2);
    const QJsonArray records = QJsonDocument::fromJson(dir.Read("mine.json")).array();
    ASSERT_EQ(records.size(), 3);
    EXPECT_TRUE(records[0]["clicks"].toArray().isEmpty());
    EXPECT_EQ(records[2]["clicks"].toArray().size(), 10);
    EXPECT_EQ(records[2]["nickname"].toString(), "-") << "no details yet";
    EXPECT_EQ(records[2]["total"].toInt(), 950);
    // The mail's own reader takes every record: the install's key, made by this first export, is in it.
    ASSERT_TRUE(dir.Exists("Tazmo.key"));
    for (const QByteArray &line : dir.Read("mine.json").split('\n')) {
        if (!line.startsWith('{'))
            continue;
        const TFileValue<TGameReport> read = TGameReport::FromJson(line.endsWith(',') ? line.chopped(1) : line);
        EXPECT_TRUE(read.Ok()) << read.Message().toStdString();
    }

    // CSV: the two files as they are; a clicks file already there is replaced only on OK.
    dir.Write("mine-clicks.csv", "keep me");
    boxes.QueueSaveFile(dir.File("mine.csv"));
    boxes.QueueAnswer(TModalResult::Cancel);
    Click(progress->btnExport);
    EXPECT_EQ(boxes.Confirms().last(), dir.File("mine-clicks.csv") + " already exists.\r\nDo you want to replace it?");
    EXPECT_FALSE(dir.Exists("mine.csv"));
    EXPECT_EQ(dir.Read("mine-clicks.csv"), "keep me");
    boxes.QueueSaveFile(dir.File("mine.csv"));
    boxes.QueueAnswer(TModalResult::Ok);
    Click(progress->btnExport);
    EXPECT_EQ(dir.Read("mine.csv"), dir.Read("Tazmo.his"));
    EXPECT_EQ(dir.Read("mine-clicks.csv"), dir.Read("Tazmo.clk"));

    // Cancelled, or a name of another kind: nothing is written.
    const size_t shown = boxes.Log.size();
    boxes.QueueSaveFile(QString());
    Click(progress->btnExport);
    EXPECT_EQ(boxes.Log.size(), shown + 1);
    boxes.QueueSaveFile(dir.File("mine.txt"));
    Click(progress->btnExport);
    EXPECT_EQ(boxes.Messages().last(), "Name the file with .json or .csv at the end: " + dir.File("mine.txt"));
    EXPECT_FALSE(dir.Exists("mine.txt"));
}

// The export's failure is its message, told as its success would be: never the application
// error box, which is for what nobody foresaw.
TEST_F(CoachingWindow, AnExportThatCannotBeWrittenIsReportedAndChangesNothing)
{
    WriteHistoryWithClicks();
    OpenWindow();
    OpenProgress();
    ASSERT_TRUE(QDir(dir.Path()).mkdir("taken.json"));
    boxes.QueueSaveFile(dir.File("taken.json"));
    const qsizetype before = boxes.Messages().size();
    Click(window->Progress()->btnExport);
    EXPECT_TRUE(boxes.Errors().isEmpty());
    ASSERT_EQ(boxes.Messages().size(), before + 1);
    EXPECT_TRUE(boxes.Messages().last().startsWith("Cannot create file " + dir.File("taken.json") + ":\r\n"))
        << boxes.Messages().last().toStdString();
    EXPECT_TRUE(QFileInfo(dir.File("taken.json")).isDir());
}

// A window of that kind on screen; the offscreen platform activates windows late, so the modal
// stack is not asked.
template <class TWindow>
TWindow *shown()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<TWindow *>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

TEST_F(CoachingWindow, TheRealFileDialogAddsTheChosenKindsExtension)
{
    WriteHistoryWithClicks();
    OpenWindow();
    OpenProgress();
    SetBoxes(nullptr);  // the real Qt dialog from here on
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog *dialog = shown<QFileDialog>();
        if (!dialog || answered)
            return;
        answered = true;
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        dialog->selectNameFilter(dialog->nameFilters().value(1));
        emit dialog->filterSelected(dialog->nameFilters().value(1));
        // Typed as a player types it: the dialog's view of folders fills in later and may not
        // take a name given to it from outside meanwhile.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(dir.File("typed"));
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    poll.start(20);
    // The message box that says where the export went: closed by the same watcher.
    QTimer closeBox;
    QString said;
    QObject::connect(&closeBox, &QTimer::timeout, [&] {
        if (auto *box = shown<QMessageBox>(); box && answered) {
            said += box->text();
            box->close();
        }
    });
    closeBox.start(20);
    Click(window->Progress()->btnExport);
    SetBoxes(&boxes);
    EXPECT_TRUE(answered);
    EXPECT_TRUE(said.startsWith("3 games exported to " + dir.File("typed.csv"))) << said.toStdString();
    EXPECT_EQ(dir.Read("typed.csv"), dir.Read("Tazmo.his"));
    EXPECT_EQ(dir.Read("typed-clicks.csv"), dir.Read("Tazmo.clk"));
}
}
