#include "Progress.h"

#include "Boxes.h"
#include "ClickLogTail.h"
#include "Errors.h"
#include "GameKey.h"
#include "GameRules.h"
#include "Guard.h"
#include "History.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QBarSeries>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStackedBarSeries>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>

namespace {
const QColor OverTargetGrey(160, 160, 164);
const QColor TargetColour(Qt::black);
const QColor TotalColour(70, 110, 190);
const QColor BestColour(200, 40, 40);
const QColor BothLevelsColour(220, 130, 20);
const QColor BestBothLevelsColour(150, 70, 0);
const QColor MedianColour(120, 160, 220);
const QColor BestStageColour(40, 140, 60);

// The window as the player first sees it, and the least it needs beside the main window.
constexpr QSize WantedSize(960, 740);
constexpr QSize LeastSize(560, 480);
// The least it can be at all: a column beside the main window on a small screen. Where no side
// of the main window has that much room it is not placed.
constexpr QSize MinimumSize(120, 240);
// Two columns (tables beside charts) from this width on.
constexpr int TwoColumnWidth = 900;
constexpr int PlaceGap = 8;
constexpr int KeepOffFocusMs = 500;

double seconds(double ms)
{
    return ms / 1000.0;
}

QString secondsText(double ms)
{
    return QString::number(ms / 1000.0, 'f', 3);
}

QString signedSecondsText(int32_t ms)
{
    return (ms > 0 ? QStringLiteral("+") : ms < 0 ? QStringLiteral("-") : QString()) + secondsText(std::abs(ms));
}

QString percentText(double share)
{
    return QStringLiteral("%1 %").arg(int(std::lround(100 * share)));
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

// A step line across the categories at their values: the targets drawn over the bars.
QLineSeries *stepsOver(const std::vector<double> &values, const QString &name)
{
    auto *line = new QLineSeries;
    line->setName(name);
    for (size_t i = 0; i < values.size(); ++i) {
        line->append(double(i) - 0.5, values[i]);
        line->append(double(i) + 0.5, values[i]);
    }
    QPen pen(TargetColour);
    pen.setWidth(2);
    pen.setStyle(Qt::DashLine);
    line->setPen(pen);
    return line;
}

QStringList stageLabels(int count)
{
    QStringList labels;
    for (int s = 1; s <= count; ++s)
        labels << QString::number(s);
    return labels;
}

QString stageAxisTitle(int count)
{
    return count > TGameRules::StagesPerLevel ? QStringLiteral("Stage (13 to 24: level 2)") : QStringLiteral("Stage");
}

QValueAxis *secondsAxis(double top)
{
    auto *axis = new QValueAxis;
    axis->setTitleText(QStringLiteral("Time (s)"));
    axis->setRange(0, std::max(1.0, top * 1.1));
    axis->setLabelFormat(QStringLiteral("%.1f"));
    axis->applyNiceNumbers();
    return axis;
}

// Stages 1 to count along the bottom, seconds up to top on the left, for every series of chart.
void addStageAxes(QChart *chart, int count, double top)
{
    auto *x = new QBarCategoryAxis;
    x->append(stageLabels(count));
    x->setTitleText(stageAxisTitle(count));
    // "24" under its bar in a narrow window: small, and never cut to "...".
    QFont small = x->labelsFont();
    small.setPixelSize(count > TGameRules::StagesPerLevel ? 8 : 9);
    x->setLabelsFont(small);
    x->setTruncateLabels(false);
    chart->addAxis(x, Qt::AlignBottom);
    QValueAxis *y = secondsAxis(top);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries *series : chart->series()) {
        series->attachAxis(x);
        series->attachAxis(y);
    }
}

QValueAxis *wholeNumberAxis(const QString &title, double min, double max, double step)
{
    auto *axis = new QValueAxis;
    axis->setTitleText(title);
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setRange(min, max);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(0);
    axis->setTickInterval(step);
    // Whole numbers are read in full or not at all: a narrow chart would cut them to "...".
    axis->setTruncateLabels(false);
    return axis;
}

QChart *newChart(const QString &title)
{
    auto *chart = new QChart;
    chart->setTitle(title);
    chart->setAnimationOptions(QChart::NoAnimation);
    // Below the plot, which keeps the whole width for the stages in a narrow window.
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    return chart;
}

QLineSeries *totalsLine(const QString &name, const QList<QPointF> &points, const QPen &pen, bool dots)
{
    auto *line = new QLineSeries;
    line->setName(name);
    line->replace(points);
    line->setPen(pen);
    line->setPointsVisible(dots);
    return line;
}

QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignRight | Qt::AlignVCenter)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

void paint(QTableWidgetItem *item, const QColor &background)
{
    item->setBackground(background);
    item->setForeground(background.lightnessF() < 0.45 ? QColor(Qt::white) : QColor(Qt::black));
}

QTableWidget *newTable(QWidget *parent, const QStringList &headers, const QStringList &tips)
{
    auto *table = new QTableWidget(0, int(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    for (int c = 0; c < headers.size(); ++c)
        table->horizontalHeaderItem(c)->setToolTip(tips.value(c));
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return table;
}

// The table as tall and as wide as its rows and columns: the window scrolls, not the table.
void fitTable(QTableWidget *table)
{
    table->resizeColumnsToContents();
    const int frame = 2 * table->frameWidth();
    table->setFixedHeight(table->horizontalHeader()->sizeHint().height()
                          + table->rowCount() * table->verticalHeader()->defaultSectionSize() + frame);
    table->setMinimumWidth(table->horizontalHeader()->length() + frame);
}

// Where each outer square stands, as the player sees it, in each level's placing.
QString squareName(int level, int square)
{
    static const char *const level1[] = {"top", "left", "bottom", "right"};
    static const char *const level2[] = {"top right", "bottom left", "bottom", "right"};
    return QString::fromLatin1((level == 1 ? level1 : level2)[square - 1]);
}

QString levelsText(int levels)
{
    return levels == 2 ? QStringLiteral("both levels") : QStringLiteral("level 1");
}

// The frame the window manager drew around a shown window, as it reports it now: the widget's
// own record of it may date from before the window was framed.
QMargins frameMarginsOf(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// Of a strip of the screen, the part the window takes: as much as it wants, against `toward`.
QRect fitIn(const QRect &strip, const QSize &wanted, const QRect &toward, Qt::Edge hug)
{
    const int w = std::min(wanted.width(), strip.width()), h = std::min(wanted.height(), strip.height());
    const int x = hug == Qt::LeftEdge ? strip.left()
        : hug == Qt::RightEdge        ? strip.right() - w + 1
                                      : std::clamp(toward.left(), strip.left(), strip.right() - w + 1);
    const int y = hug == Qt::TopEdge ? strip.top()
        : hug == Qt::BottomEdge      ? strip.bottom() - h + 1
                                     : std::clamp(toward.top(), strip.top(), strip.bottom() - h + 1);
    return QRect(x, y, w, h);
}

// The four strips of the screen beside `around`, each paired with the edge the window keeps to.
std::vector<std::pair<QRect, Qt::Edge>> stripsBeside(const QRect &screen, const QRect &around)
{
    return {
        {QRect(QPoint(around.right() + 1 + PlaceGap, screen.top()), screen.bottomRight()), Qt::LeftEdge},
        {QRect(screen.topLeft(), QPoint(around.left() - 1 - PlaceGap, screen.bottom())), Qt::RightEdge},
        {QRect(QPoint(screen.left(), around.bottom() + 1 + PlaceGap), screen.bottomRight()), Qt::TopEdge},
        {QRect(screen.topLeft(), QPoint(screen.right(), around.top() - 1 - PlaceGap)), Qt::BottomEdge},
    };
}
}

const QColor TfrmProgress::Gold(255, 200, 40);
const QColor TfrmProgress::Green(140, 215, 140);
const QColor TfrmProgress::Red(240, 130, 130);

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
    for (int s = 1; s <= data.Last.Levels * TGameRules::StagesPerLevel; ++s) {
        TProgressData::TStageBar bar;
        bar.Stage = s;
        bar.TimeMs = data.Last.Times[size_t(s - 1)];
        bar.TargetMs = StageTargetMs(s);
        bar.OverTarget = bar.TimeMs > bar.TargetMs;
        bar.Color = bar.OverTarget ? OverTargetGrey : StageColour(s);
        data.LastGame.push_back(bar);
    }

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

TWholeAxis WholeAxis(double low, double high, int labels)
{
    if (high < low)
        std::swap(low, high);
    // A single value gets some room around it: one in a hundred of its size, at least 1.
    if (high - low < 1) {
        const double room = std::max(1.0, std::abs(low) / 100);
        low -= room;
        high += room;
    }
    const double margin = (high - low) * 0.05;
    low -= margin;
    high += margin;
    const double rough = (high - low) / std::max(1, labels - 1);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10 * power;
    for (const double mantissa : {1.0, 2.0, 5.0})
        if (mantissa * power >= rough) {
            step = mantissa * power;
            break;
        }
    step = std::max(1.0, step);
    TWholeAxis axis;
    axis.Step = step;
    axis.Min = std::floor(low / step) * step;
    axis.Max = std::ceil(high / step) * step;
    return axis;
}

QRect PlaceBeside(const QRect &screen, const QRect &mainFrame, const QRect &playfield, const QSize &wanted,
                  const QSize &least)
{
    for (const auto &[strip, hug] : stripsBeside(screen, mainFrame))
        if (strip.width() >= LeastSize.width() && strip.height() >= LeastSize.height())
            return fitIn(strip, wanted, mainFrame, hug);
    // No side has room for the window as it is meant to be: the largest side that holds it at
    // all, narrower. No part of the main window is covered: neither its playfield nor its score column.
    QRect best;
    for (const auto &[strip, hug] : stripsBeside(screen, mainFrame)) {
        if (strip.width() < least.width() || strip.height() < least.height())
            continue;
        const QRect place = fitIn(strip, wanted, mainFrame, hug);
        if (qint64(place.width()) * place.height() > qint64(best.width()) * best.height())
            best = place;
    }
    return best.intersects(playfield) ? QRect() : best;
}

TExportOwner ExportOwnerOf(const QString &appPath, const QString &nickname)
{
    TExportOwner owner;
    owner.ProgramName = QStringLiteral("Zelvix Tazmo");
    owner.ProgramVersion = QStringLiteral(TAZMO_VERSION);
    // A record names its player in a short text: "-" for no nickname, as the details file keeps it.
    owner.Nickname = nickname.trimmed().isEmpty() ? QStringLiteral("-") : nickname.left(TGameReport::MaxTextLength);
    if (owner.Nickname.back().isHighSurrogate())
        owner.Nickname.chop(1);
    // A record names its install's key: the first export makes it, as the first send would.
    QString error;
    if (const std::optional<TGameKey> key = TGameKey::LoadOrCreate(appPath + QString::fromLatin1(TGameKey::FileName), error))
        owner.PublicKey = key->PublicKey();
    else
        owner.KeyProblem = error;
    return owner;
}

TfrmProgress::TfrmProgress(THistory &history, const QString &appPath, QWidget *parent)
    : QWidget(parent), history(history), appPath(appPath)
{
    setWindowTitle(QStringLiteral("Tazmo progress"));
    // A window of its own, which does not keep the program running once the game is closed.
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(MinimumSize);
    resize(WantedSize);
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

    lblStages = new QLabel(QStringLiteral("Last game against your best: gold a new best, green under the target, "
                                          "red over it. Spread: how far your last 20 times stray from their median."),
                           inside);
    lblStages->setWordWrap(true);
    tblStages = newTable(inside,
                         {QStringLiteral("Stage"), QStringLiteral("Target"), QStringLiteral("Last"), QStringLiteral("Best"),
                          QStringLiteral("+/-"), QStringLiteral("Median"), QStringLiteral("Spread")},
                         {QString(), QStringLiteral("The stage's target time (s)"),
                          QStringLiteral("The last game's time (s)"),
                          QStringLiteral("Your best time before the last game (s)"),
                          QStringLiteral("The last game against that best (s)"),
                          QStringLiteral("The median of all your games (s)"),
                          QStringLiteral("Median absolute deviation over your last 20 games (s)")});
    lblDirections = new QLabel(inside);
    lblDirections->setWordWrap(true);
    lblDirections->setTextFormat(Qt::PlainText);
    tblDirections = newTable(inside,
                             {QStringLiteral("Square"), QStringLiteral("Out"), QStringLiteral("Missed"),
                              QStringLiteral("Back"), QStringLiteral("Missed")},
                             {QStringLiteral("The outer square, where it stands in the level"),
                              QStringLiteral("Median time from the centre click to the click on this square (s)"),
                              QStringLiteral("Share of the clicks on the way there that missed"),
                              QStringLiteral("Median time from this square back to the centre (s)"),
                              QStringLiteral("Share of the clicks on the way back that missed")});

    const auto makeView = [inside] {
        auto *view = new QChartView(inside);
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumSize(300, 220);
        return view;
    };
    chtLastGame = makeView();
    chtStages = makeView();
    chtTotals = makeView();

    auto *top = new QHBoxLayout;
    top->addWidget(lblSummary, 1);
    top->addWidget(btnExport, 0, Qt::AlignTop);
    auto *rows = new QVBoxLayout(this);
    rows->addLayout(top);
    rows->addWidget(scrContent, 1);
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
                       static_cast<QWidget *>(lblDirections), static_cast<QWidget *>(tblDirections)})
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

void TfrmProgress::PlaceOn(const QRect &screen)
{
    if (!mainWindow || !playfield)
        return;
    // This window's frame is taken to be as wide as the main window's: the same window manager
    // draws both. Its own is fitted in once it has one (fitFrame).
    const QMargins frame = frameMarginsOf(mainWindow);
    const QRect mainFrame = mainWindow->geometry().marginsAdded(frame);
    const QRect field(playfield->mapToGlobal(QPoint(0, 0)), playfield->size());
    const QRect place = PlaceBeside(screen, mainFrame, field, WantedSize.grownBy(frame), MinimumSize.grownBy(frame));
    if (place.isEmpty())
        return;
    resize(place.marginsRemoved(frame).size());
    move(place.topLeft());
    placed = place;
}

void TfrmProgress::fitFrame()
{
    if (placed.isNull())
        return;
    const QMargins margins = frameMarginsOf(this);
    // Not framed yet: the window manager has still to report this window's own frame.
    if (margins.isNull())
        return;
    const QRect place = placed;
    placed = QRect();
    if (geometry().marginsAdded(margins) == place)
        return;
    // Its frame differs from the main window's (a handle to resize it by): fitted into the place taken.
    resize(place.marginsRemoved(margins).size().expandedTo(minimumSize()));
    move(place.topLeft());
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
}

// The latest games of the click log, read anew each time: it grows as each game ends.
void TfrmProgress::readClicks()
{
    try {
        latestClicks = ReadLatestClicks(appPath, TCoaching::RecentGames);
        clicksProblem.clear();
    } catch (const EPlatformError &e) {
        latestClicks.clear();
        clicksProblem = e.Message();
    }
}

void TfrmProgress::showLine(const QString &text)
{
    lblSummary->setText(text);
    btnExport->setEnabled(false);
    scrContent->hide();
}

QString TfrmProgress::summaryText() const
{
    const QDateTime last = data.Last.Finished();
    QString summary = QStringLiteral("%1 game%2 from %3 to %4. Best total %5. Last game: total %6, %7")
                          .arg(data.Games)
                          .arg(data.Games == 1 ? QString() : QStringLiteral("s"))
                          .arg(data.FirstFinished.toString(QStringLiteral("yyyy-MM-dd")))
                          .arg(last.toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                          .arg(data.BestTotal)
                          .arg(data.Last.Total)
                          .arg(levelsText(data.Last.Levels));
    if (coaching.LastPercentile)
        summary += QStringLiteral(", better than %1 % of your earlier games of %2")
                       .arg(*coaching.LastPercentile)
                       .arg(levelsText(data.Last.Levels));
    summary += u'.';
    if (history.Skipped() > 0)
        summary += QStringLiteral(" %1 damaged line%2 of the history passed over.")
                       .arg(history.Skipped())
                       .arg(history.Skipped() == 1 ? QString() : QStringLiteral("s"));
    for (const TCoaching::TSeries &s : coaching.Series)
        summary += QStringLiteral("\nSum of best stages, %1: %2 s, a total of %3; your best total %4 took %5 s: %6 s to gain.")
                       .arg(levelsText(s.Levels), secondsText(double(s.SumOfBestMs)))
                       .arg(s.SumOfBestTotal)
                       .arg(s.BestTotal)
                       .arg(secondsText(double(s.BestTotalMs)), secondsText(double(s.ToGainMs())));
    return summary;
}

void TfrmProgress::draw()
{
    lblSummary->setText(summaryText());
    btnExport->setEnabled(true);
    fillStageTable();
    fillDirections();
    replaceChart(chtLastGame, lastGameChart());
    replaceChart(chtStages, stagesChart());
    replaceChart(chtTotals, totalsChart());
    scrContent->show();
}

void TfrmProgress::fillStageTable()
{
    tblStages->setRowCount(int(coaching.Stages.size()));
    int row = 0;
    for (const TCoaching::TStage &s : coaching.Stages) {
        const auto stat = std::find_if(data.PerStage.begin(), data.PerStage.end(),
                                       [&s](const TProgressData::TStageStat &st) { return st.Stage == s.Stage; });
        QTableWidgetItem *stage = cell(QString::number(s.Stage), Qt::AlignCenter);
        paint(stage, StageColour(s.Stage));
        tblStages->setItem(row, colStage, stage);
        tblStages->setItem(row, colTarget, cell(secondsText(s.TargetMs)));
        const bool played = s.LastMs != TGameRecord::NoTime;
        auto *last = cell(played ? secondsText(s.LastMs) : QString());
        auto *difference = cell(s.DifferenceMs() ? signedSecondsText(*s.DifferenceMs()) : QString());
        if (s.Split != TCoaching::TSplit::None) {
            const QColor colour = s.Split == TCoaching::TSplit::Gold ? Gold : s.Split == TCoaching::TSplit::Green ? Green : Red;
            paint(last, colour);
            paint(difference, colour);
        }
        tblStages->setItem(row, colLast, last);
        tblStages->setItem(row, colBest, cell(s.EarlierBestMs ? secondsText(*s.EarlierBestMs) : QStringLiteral("-")));
        tblStages->setItem(row, colDifference, difference);
        tblStages->setItem(row, colMedian, cell(stat != data.PerStage.end() ? secondsText(stat->MedianMs) : QString()));
        QTableWidgetItem *spread = cell(secondsText(s.RecentMadMs));
        spread->setToolTip(QStringLiteral("Over your last %1 game%2 of this stage")
                               .arg(s.RecentGames)
                               .arg(s.RecentGames == 1 ? QString() : QStringLiteral("s")));
        tblStages->setItem(row, colSpread, spread);
        ++row;
    }
    fitTable(tblStages);
}

void TfrmProgress::fillDirections()
{
    QString text;
    if (!clicksProblem.isEmpty())
        text = QStringLiteral("The click log cannot be read: ") + clicksProblem;
    else if (coaching.ClickGames == 0)
        text = QStringLiteral("The moves between the squares show from your next game on: the games before it kept no clicks.");
    else
        text = QStringLiteral("Moves between the squares over your last %1 game%2 with clicks: %3 click%4, %5 missed.")
                   .arg(coaching.ClickGames)
                   .arg(coaching.ClickGames == 1 ? QString() : QStringLiteral("s"))
                   .arg(coaching.Clicks)
                   .arg(coaching.Clicks == 1 ? QString() : QStringLiteral("s"))
                   .arg(percentText(coaching.MissShare()));

    // The slowest move each way of each level stands out in bold; the slowest of all is named.
    std::map<std::pair<int, bool>, double> slowestOf;  // by level and way (out or back)
    const TCoaching::TDirection *slowest = nullptr;
    bool slowestOut = true;
    for (const TCoaching::TDirection &d : coaching.Directions)
        for (const bool out : {true, false}) {
            const std::optional<double> ms = (out ? d.Out : d.Back).MedianMs;
            if (!ms)
                continue;
            double &levelSlowest = slowestOf[{d.Level, out}];
            levelSlowest = std::max(levelSlowest, *ms);
            if (!slowest || *ms > *(slowestOut ? slowest->Out : slowest->Back).MedianMs) {
                slowest = &d;
                slowestOut = out;
            }
        }
    QFont bold = tblDirections->font();
    bold.setBold(true);
    tblDirections->setRowCount(int(coaching.Directions.size()));
    int row = 0;
    for (const TCoaching::TDirection &d : coaching.Directions) {
        tblDirections->setItem(row, colMove, cell(QStringLiteral("Level %1, %2").arg(d.Level).arg(squareName(d.Level, d.Square)),
                                                  Qt::AlignLeft | Qt::AlignVCenter));
        for (const bool out : {true, false}) {
            const TCoaching::TMove &move = out ? d.Out : d.Back;
            QTableWidgetItem *median = cell(move.MedianMs ? secondsText(*move.MedianMs) : QStringLiteral("-"));
            if (move.MedianMs && *move.MedianMs == slowestOf[{d.Level, out}])
                median->setFont(bold);
            tblDirections->setItem(row, out ? colOut : colBack, median);
            tblDirections->setItem(row, out ? colOutMissed : colBackMissed, cell(percentText(move.MissShare())));
        }
        ++row;
    }
    if (slowest)
        text += QStringLiteral(" The slowest move: level %1, %2, %3 s.")
                    .arg(slowest->Level)
                    .arg(slowestOut ? QStringLiteral("centre to ") + squareName(slowest->Level, slowest->Square)
                                    : squareName(slowest->Level, slowest->Square) + QStringLiteral(" back to the centre"))
                    .arg(secondsText(*(slowestOut ? slowest->Out : slowest->Back).MedianMs));
    lblDirections->setText(text);
    tblDirections->setVisible(!coaching.Directions.empty());
    fitTable(tblDirections);
}

void TfrmProgress::replaceChart(QChartView *view, QChart *chart)
{
    QChart *old = view->chart();
    view->setChart(chart);
    delete old;
}

QChart *TfrmProgress::lastGameChart() const
{
    QChart *chart = newChart(QStringLiteral("Last game"));
    const int count = int(data.LastGame.size());
    // One bar per stage in its own colour: a stacked series whose sets each fill one stage.
    auto *bars = new QStackedBarSeries;
    bars->setBarWidth(0.8);
    std::vector<QBarSet *> colourSets;
    for (int c = 0; c < TGameRules::StagesPerLevel; ++c) {
        auto *set = new QBarSet(QStringLiteral("Stage %1").arg(c + 1));
        set->setColor(StageColour(c + 1));
        set->setBorderColor(StageColour(c + 1).darker(130));
        colourSets.push_back(set);
    }
    auto *over = new QBarSet(QStringLiteral("Over target"));
    over->setColor(OverTargetGrey);
    over->setBorderColor(OverTargetGrey.darker(130));
    std::vector<double> targets;
    double top = 0;
    for (const TProgressData::TStageBar &bar : data.LastGame) {
        const int colour = TGameRules::StageOfLevel(bar.Stage) - 1;
        for (int c = 0; c < TGameRules::StagesPerLevel; ++c)
            colourSets[size_t(c)]->append(!bar.OverTarget && c == colour ? seconds(bar.TimeMs) : 0.0);
        over->append(bar.OverTarget ? seconds(bar.TimeMs) : 0.0);
        targets.push_back(seconds(bar.TargetMs));
        top = std::max({top, seconds(bar.TimeMs), seconds(bar.TargetMs)});
    }
    for (QBarSet *set : colourSets)
        bars->append(set);
    bars->append(over);
    chart->addSeries(bars);
    QLineSeries *target = stepsOver(targets, QStringLiteral("Target"));
    chart->addSeries(target);
    addStageAxes(chart, count, top);
    // The stage colours explain themselves; the legend names grey and the target.
    const QList<QLegendMarker *> markers = chart->legend()->markers(bars);
    for (QLegendMarker *marker : markers)
        if (marker->label() != over->label())
            marker->setVisible(false);
    return chart;
}

QChart *TfrmProgress::stagesChart() const
{
    QChart *chart = newChart(QStringLiteral("Every stage, all games"));
    auto *best = new QBarSet(QStringLiteral("Best"));
    best->setColor(BestStageColour);
    auto *median = new QBarSet(QStringLiteral("Median"));
    median->setColor(MedianColour);
    std::vector<double> targets;
    double top = 0;
    // The chart's stages run without gaps: a level 2 column appears once any game reached it.
    const int count = data.PerStage.empty() ? 0 : data.PerStage.back().Stage;
    for (int s = 1; s <= count; ++s) {
        const auto stat = std::find_if(data.PerStage.begin(), data.PerStage.end(),
                                       [s](const TProgressData::TStageStat &st) { return st.Stage == s; });
        const bool played = stat != data.PerStage.end();
        best->append(played ? seconds(stat->BestMs) : 0.0);
        median->append(played ? seconds(stat->MedianMs) : 0.0);
        targets.push_back(seconds(StageTargetMs(s)));
        top = std::max({top, seconds(StageTargetMs(s)), played ? seconds(stat->MedianMs) : 0.0});
    }
    auto *bars = new QBarSeries;
    bars->append(best);
    bars->append(median);
    chart->addSeries(bars);
    chart->addSeries(stepsOver(targets, QStringLiteral("Target")));
    addStageAxes(chart, count, top);
    return chart;
}

QChart *TfrmProgress::totalsChart() const
{
    QChart *chart = newChart(QStringLiteral("Total per game"));
    // One- and two-level games score on different scales: each is a series of its own.
    const struct {
        QString name, bestName;
        const QList<QPointF> &points, &best;
        QColor colour, bestColour;
    } series[] = {
        {QStringLiteral("Level 1"), QStringLiteral("Best 1"), data.Totals, data.BestSoFar, TotalColour, BestColour},
        {QStringLiteral("Both levels"), QStringLiteral("Best both"), data.TotalsBothLevels,
         data.BestSoFarBothLevels, BothLevelsColour, BestBothLevelsColour},
    };
    double low = data.BestTotal, high = data.BestTotal;
    for (const auto &s : series) {
        if (s.points.isEmpty())
            continue;
        // A few games are dots joined by lines: a single game would otherwise draw nothing.
        chart->addSeries(totalsLine(s.name, s.points, QPen(s.colour, 1), s.points.size() < 50));
        QPen bestPen(s.bestColour, 2);
        bestPen.setStyle(Qt::DashLine);
        chart->addSeries(totalsLine(s.bestName, s.best, bestPen, false));
        for (const QPointF &p : s.points) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
    }
    // Ticks on whole game numbers; a single game stands alone in the middle.
    const double games = data.Games;
    const TWholeAxis gameSteps = WholeAxis(1, std::max(2.0, games), 8);
    QValueAxis *x = wholeNumberAxis(QStringLiteral("Game"), games > 1 ? 1.0 : 0.5, games > 1 ? games : 1.5,
                                    gameSteps.Step);
    const TWholeAxis totals = WholeAxis(low, high, 6);
    // No title beside the totals: a narrow window keeps the room for their digits.
    QValueAxis *y = wholeNumberAxis(QString(), totals.Min, totals.Max, totals.Step);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries *s : chart->series()) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    return chart;
}

void TfrmProgress::btnExportClick()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString file = Boxes().ChooseSaveFile(
        this, QStringLiteral("Export your games"), QDir(folder).filePath(QStringLiteral("tazmo-games.json")),
        {QStringLiteral("JSON, a record per game (*.json)"), QStringLiteral("CSV, the history and the click log (*.csv)")});
    if (file.isEmpty())
        return;
    const std::optional<TExportFormat> format = ExportFormatOf(file);
    if (!format) {
        Boxes().ShowMessage(QStringLiteral("Name the file with .json or .csv at the end: ") + file);
        return;
    }
    const QString clicks = ClicksFileBeside(file);
    if (*format == TExportFormat::Csv && QFileInfo::exists(clicks)
        && Boxes().Confirm(clicks + QStringLiteral(" already exists.\r\nDo you want to replace it?"), TConfirmButtons::OkCancel)
               != TModalResult::Ok)
        return;
    const int games = ExportGames(history, appPath, ExportOwnerOf(appPath, Nickname ? Nickname() : QString()), file, *format);
    const QString what = QStringLiteral("%1 game%2").arg(games).arg(games == 1 ? QString() : QStringLiteral("s"));
    Boxes().ShowMessage(*format == TExportFormat::Csv
                            ? QStringLiteral("%1 exported to %2, their clicks to %3").arg(what, file, clicks)
                            : QStringLiteral("%1 exported to %2").arg(what, file));
}
