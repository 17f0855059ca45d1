#include "ProgressCharts.h"

#include "GameRules.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QGraphicsLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QStackedBarSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace {
const QColor TargetColour(Qt::black);
const QColor TotalColour(70, 110, 190);
const QColor BestColour(200, 40, 40);
const QColor BothLevelsColour(220, 130, 20);
const QColor BestBothLevelsColour(150, 70, 0);
const QColor MedianColour(120, 160, 220);
const QColor BestStageColour(40, 140, 60);

double seconds(double ms)
{
    return ms / 1000.0;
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

QChart *LastGameChart(const TProgressData &data)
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

QChart *StagesChart(const TProgressData &data)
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

QChart *TotalsChart(const TProgressData &data)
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
