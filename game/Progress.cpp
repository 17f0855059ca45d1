#include "Progress.h"

#include "ClickLogTail.h"
#include "Errors.h"
#include "Guard.h"
#include "ProgressCharts.h"
#include "ProgressLeague.h"
#include "ProgressPlacement.h"

#include <QChartView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMoveEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Two columns (tables beside charts) from this width on.
constexpr int TwoColumnWidth = 900;
constexpr int KeepOffFocusMs = 500;
}

const QColor TfrmProgress::Gold(255, 200, 40);
const QColor TfrmProgress::Green(140, 215, 140);
const QColor TfrmProgress::Red(240, 130, 130);

TfrmProgress::TfrmProgress(THistory &history, const QString &appPath, QWidget *parent)
    : QWidget(parent), history(history), appPath(appPath)
{
    setWindowTitle(QStringLiteral("Tazmo progress"));
    // A window of its own, which does not keep the program running once the game is closed.
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(ProgressSize::Minimum);
    resize(ProgressSize::Wanted);
    createControls();
    arrange(false);
}

TfrmProgress::~TfrmProgress() = default;

void TfrmProgress::createControls()
{
    lblSummary = new QLabel(this);
    lblSummary->setTextFormat(Qt::PlainText);
    lblSummary->setWordWrap(true);
    btnExport = new QPushButton(QStringLiteral("Export..."), this);
    btnExport->setToolTip(QStringLiteral("Every game and every click, as JSON or as CSV"));
    connect(btnExport, &QPushButton::clicked, this, [this] { Guard([this] { btnExportClick(); }); });

    scrContent = new QScrollArea(this);
    scrContent->setWidgetResizable(true);
    scrContent->setFrameShape(QFrame::NoFrame);
    auto *inside = new QWidget(scrContent);
    scrContent->setWidget(inside);

    createTables(inside);
    createCharts(inside);

    auto *top = new QHBoxLayout;
    top->addWidget(lblSummary, 1);
    top->addWidget(btnExport, 0, Qt::AlignTop);
    auto *rows = new QVBoxLayout(this);
    rows->addLayout(top);
    rows->addWidget(scrContent, 1);
}

void TfrmProgress::createCharts(QWidget *inside)
{
    const auto makeView = [inside] {
        auto *view = new QChartView(inside);
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumSize(300, 220);
        return view;
    };
    chtLastGame = makeView();
    chtStages = makeView();
    chtTotals = makeView();
    league = new TLeaguePart(appPath, inside);
}

QWidget *TfrmProgress::content() const
{
    return scrContent->widget();
}

// Tables beside the charts when the window is wide, one column of everything when not.
void TfrmProgress::arrange(bool wide)
{
    const int wanted = wide ? 2 : 1;
    if (columns == wanted)
        return;
    columns = wanted;
    delete content()->layout();
    auto *sides = new QHBoxLayout(content());
    sides->setContentsMargins(0, 0, 0, 0);
    auto *left = new QVBoxLayout;
    auto *right = wide ? new QVBoxLayout : left;
    for (QWidget *w : {static_cast<QWidget *>(lblStages), static_cast<QWidget *>(tblStages),
                       static_cast<QWidget *>(lblDirections), static_cast<QWidget *>(tblDirections),
                       static_cast<QWidget *>(league)})
        left->addWidget(w);
    if (wide)
        left->addStretch(1);
    for (QChartView *view : {chtLastGame, chtStages, chtTotals})
        right->addWidget(view, 1);
    sides->addLayout(left, 0);
    if (wide)
        sides->addLayout(right, 1);
}

void TfrmProgress::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(event->size().width() >= TwoColumnWidth);
    fitFrame();
}

void TfrmProgress::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Shown during a stage where the platform activated it all the same: the game takes it back.
    if (event->type() == QEvent::ActivationChange && keepOffFocus && isActiveWindow() && mainWindow) {
        keepOffFocus = false;
        mainWindow->activateWindow();
    }
}

void TfrmProgress::SetBeside(QWidget *main, QWidget *field)
{
    mainWindow = main;
    playfield = field;
}

void TfrmProgress::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    fitFrame();
}

void TfrmProgress::Open(bool activate)
{
    if (!isVisible() && mainWindow && mainWindow->screen())
        PlaceOn(mainWindow->screen()->availableGeometry());
    setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    show();
    raise();
    keepOffFocus = !activate;
    if (activate)
        activateWindow();
    else
        // A platform that activates every window shown does so at once; later the player may.
        QTimer::singleShot(KeepOffFocusMs, this, [this] { keepOffFocus = false; });
    if (!drawn)
        Refresh();
    // Fresh copies of the league's files, asked for only when no stage runs.
    if (activate)
        league->Refresh(history.Summary(), true);
}

void TfrmProgress::Refresh()
{
    drawn = true;
    const TFileResult read = history.Summarise();
    if (history.Failed()) {
        data = TProgressData();
        coaching = TCoaching();
        showLine(QStringLiteral("The game history cannot be read: ") + history.LoadError());
        ShowFileProblem(read);
        return;
    }
    data = ProgressDataOf(history.Summary());
    if (data.Games == 0) {
        showLine(QStringLiteral("You have not finished a game yet."));
        return;
    }
    readClicks();
    coaching = TCoaching::Of(history.Summary(), latestClicks);
    draw();
    league->Refresh(history.Summary(), false);
}

// The latest games of the click log, read anew each time: it grows as each game ends.
void TfrmProgress::readClicks()
{
    clicksProblem = ReadLatestClicks(appPath, TCoaching::RecentGames, latestClicks).Message();
}

void TfrmProgress::showLine(const QString &text)
{
    lblSummary->setText(text);
    btnExport->setEnabled(false);
    scrContent->hide();
}

void TfrmProgress::draw()
{
    lblSummary->setText(summaryText());
    btnExport->setEnabled(true);
    fillStageTable();
    fillDirections();
    replaceChart(chtLastGame, LastGameChart(data));
    replaceChart(chtStages, StagesChart(data));
    replaceChart(chtTotals, TotalsChart(data));
    scrContent->show();
}

void TfrmProgress::replaceChart(QChartView *view, QChart *chart)
{
    QChart *old = view->chart();
    view->setChart(chart);
    delete old;
}
