#include "Progress.h"

#include "Guard.h"

#include "Errors.h"
#include "GameRules.h"
#include "History.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QBarSeries>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QStackedBarSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace {
const QColor OverTargetGrey(160, 160, 164);
const QColor TargetColour(Qt::black);
const QColor TotalColour(70, 110, 190);
const QColor BestColour(200, 40, 40);
const QColor MedianColour(120, 160, 220);
const QColor BestStageColour(40, 140, 60);

double seconds(double ms)
{
    return ms / 1000.0;
}

// The median of the times, which it reorders; of an even count the mean of the middle two.
double median(std::vector<int32_t> &times)
{
    const size_t middle = times.size() / 2;
    std::nth_element(times.begin(), times.begin() + middle, times.end());
    const double upper = times[middle];
    if (times.size() % 2 == 1)
        return upper;
    const double lower = *std::max_element(times.begin(), times.begin() + middle);
    return (lower + upper) / 2;
}

// The totals as points, at most about maxPoints: beyond that each run of games keeps only its
// lowest and highest total, in the order they were played.
QList<QPointF> thinnedTotals(const std::vector<TGameRecord> &games, int maxPoints)
{
    QList<QPointF> points;
    const qsizetype n = qsizetype(games.size());
    const auto point = [&](qsizetype i) { return QPointF(double(i + 1), double(games[size_t(i)].Total)); };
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
            if (games[size_t(i)].Total < games[size_t(low)].Total)
                low = i;
            if (games[size_t(i)].Total > games[size_t(high)].Total)
                high = i;
        }
        points << point(std::min(low, high));
        if (low != high)
            points << point(std::max(low, high));
    }
    return points;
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
    chart->addAxis(x, Qt::AlignBottom);
    QValueAxis *y = secondsAxis(top);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries *series : chart->series()) {
        series->attachAxis(x);
        series->attachAxis(y);
    }
}

QChart *newChart(const QString &title)
{
    auto *chart = new QChart;
    chart->setTitle(title);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    return chart;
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
    TProgressData data;
    data.Games = int(games.size());
    if (games.empty())
        return data;

    data.Last = games.back();
    data.FirstFinished = games.front().Finished();
    for (int s = 1; s <= data.Last.Levels * TGameRules::StagesPerLevel; ++s) {
        TProgressData::TStageBar bar;
        bar.Stage = s;
        bar.TimeMs = data.Last.Times[size_t(s - 1)];
        bar.TargetMs = StageTargetMs(s);
        bar.OverTarget = bar.TimeMs > bar.TargetMs;
        bar.Color = bar.OverTarget ? OverTargetGrey : StageColour(s);
        data.LastGame.push_back(bar);
    }

    data.Totals = thinnedTotals(games, maxPoints);
    int32_t best = games.front().Total;
    data.BestSoFar << QPointF(1, best);
    for (size_t i = 1; i < games.size(); ++i) {
        if (games[i].Total > best) {
            data.BestSoFar << QPointF(double(i + 1), best) << QPointF(double(i + 1), games[i].Total);
            best = games[i].Total;
        }
    }
    if (data.BestSoFar.last().x() != double(games.size()))
        data.BestSoFar << QPointF(double(games.size()), best);
    data.BestTotal = best;

    std::vector<int32_t> times;
    times.reserve(games.size());
    for (int s = 1; s <= TGameRecord::StageCount; ++s) {
        times.clear();
        for (const TGameRecord &game : games)
            if (game.Times[size_t(s - 1)] != TGameRecord::NoTime)
                times.push_back(game.Times[size_t(s - 1)]);
        if (times.empty())
            continue;
        TProgressData::TStageStat stat;
        stat.Stage = s;
        stat.TargetMs = StageTargetMs(s);
        stat.Games = int(times.size());
        stat.BestMs = *std::min_element(times.begin(), times.end());
        stat.MedianMs = median(times);
        data.PerStage.push_back(stat);
    }
    return data;
}

TfrmProgress::TfrmProgress(THistory &history, QWidget *parent) : QWidget(parent), history(history)
{
    setWindowTitle(QStringLiteral("Tazmo progress"));
    // A window of its own, which does not keep the program running once the game is closed.
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(960, 740);

    lblSummary = new QLabel(this);
    lblSummary->setTextFormat(Qt::PlainText);
    lblSummary->setWordWrap(true);
    const auto makeView = [this] {
        auto *view = new QChartView(this);
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumSize(300, 200);
        return view;
    };
    chtLastGame = makeView();
    chtStages = makeView();
    chtTotals = makeView();

    // Each chart the full width: two levels make 24 stages side by side.
    auto *rows = new QVBoxLayout(this);
    rows->addWidget(lblSummary);
    for (QChartView *view : {chtLastGame, chtStages, chtTotals})
        rows->addWidget(view, 1);
}

TfrmProgress::~TfrmProgress() = default;

void TfrmProgress::Open()
{
    show();
    raise();
    activateWindow();
    if (!drawn)
        Refresh();
}

void TfrmProgress::Refresh()
{
    drawn = true;
    const TFileResult read = history.Load();
    if (history.Failed()) {
        data = TProgressData();
        showLine(QStringLiteral("The game history cannot be read: ") + history.LoadError());
        ShowFileProblem(read);
        return;
    }
    data = BuildProgressData(history.Games());
    if (data.Games == 0) {
        showLine(QStringLiteral("You have not finished a game yet."));
        return;
    }
    draw();
}

void TfrmProgress::showLine(const QString &text)
{
    lblSummary->setText(text);
    for (QChartView *view : {chtLastGame, chtStages, chtTotals})
        view->hide();
}

void TfrmProgress::draw()
{
    const QDateTime last = data.Last.Finished();
    QString summary = QStringLiteral("%1 game%2 from %3 to %4. Best total %5. Last game: total %6, %7.")
                          .arg(data.Games)
                          .arg(data.Games == 1 ? QString() : QStringLiteral("s"))
                          .arg(data.FirstFinished.toString(QStringLiteral("yyyy-MM-dd")))
                          .arg(last.toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                          .arg(data.BestTotal)
                          .arg(data.Last.Total)
                          .arg(data.Last.Levels == 2 ? QStringLiteral("both levels") : QStringLiteral("level 1"));
    if (history.Skipped() > 0)
        summary += QStringLiteral(" %1 damaged line%2 of the history passed over.")
                       .arg(history.Skipped())
                       .arg(history.Skipped() == 1 ? QString() : QStringLiteral("s"));
    lblSummary->setText(summary);
    replaceChart(chtLastGame, lastGameChart());
    replaceChart(chtStages, stagesChart());
    replaceChart(chtTotals, totalsChart());
    for (QChartView *view : {chtLastGame, chtStages, chtTotals})
        view->show();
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
    auto *totals = new QLineSeries;
    totals->setName(QStringLiteral("Total"));
    totals->replace(data.Totals);
    totals->setPen(QPen(TotalColour, 1));
    auto *best = new QLineSeries;
    best->setName(QStringLiteral("Best so far"));
    best->replace(data.BestSoFar);
    best->setPen(QPen(BestColour, 2));
    // A few games are dots joined by lines: a single game would otherwise draw nothing.
    totals->setPointsVisible(data.Games < 50);
    chart->addSeries(totals);
    chart->addSeries(best);

    double low = data.BestTotal, high = data.BestTotal;
    for (const QPointF &p : data.Totals) {
        low = std::min(low, p.y());
        high = std::max(high, p.y());
    }
    auto *x = new QValueAxis;
    x->setTitleText(QStringLiteral("Game"));
    x->setLabelFormat(QStringLiteral("%d"));
    x->setRange(data.Games > 1 ? 1.0 : 0.0, std::max(2.0, double(data.Games)));
    // Ticks on whole game numbers: a step of 1, 2 or 5 times a power of ten, about eight of them.
    x->setTickType(QValueAxis::TicksDynamic);
    x->setTickAnchor(0);
    constexpr double mantissa[3] = {1, 2, 5};
    double step = 1;
    for (int k = 1; data.Games / step > 8; ++k)
        step = std::pow(10.0, k / 3) * mantissa[k % 3];
    x->setTickInterval(step);
    auto *y = new QValueAxis;
    y->setTitleText(QStringLiteral("Total"));
    y->setLabelFormat(QStringLiteral("%d"));
    const double margin = std::max(1.0, (high - low) * 0.05);
    y->setRange(low - margin, high + margin);
    y->applyNiceNumbers();
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries *series : chart->series()) {
        series->attachAxis(x);
        series->attachAxis(y);
    }
    return chart;
}
