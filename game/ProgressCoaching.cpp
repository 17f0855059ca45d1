// The progress window's words and tables: the summary line, the last game against the best
// stage by stage, and the moves between the squares.
#include "Progress.h"

#include "GameRules.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <map>

namespace {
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


// What the moves come from, or why there are none.
QString clicksText(const TCoaching &coaching, const QString &clicksProblem)
{
    if (!clicksProblem.isEmpty())
        return QStringLiteral("The click log cannot be read: ") + clicksProblem;
    if (coaching.ClickGames == 0)
        return QStringLiteral("The moves between the squares show from your next game on: the games before it kept no clicks.");
    return QStringLiteral("Moves between the squares over your last %1 game%2 with clicks: %3 click%4, %5 missed.")
        .arg(coaching.ClickGames)
        .arg(coaching.ClickGames == 1 ? QString() : QStringLiteral("s"))
        .arg(coaching.Clicks)
        .arg(coaching.Clicks == 1 ? QString() : QStringLiteral("s"))
        .arg(percentText(coaching.MissShare()));
}

// The slowest move each way of each level stands out in bold; the slowest of all is named.
struct TSlowest {
    std::map<std::pair<int, bool>, double> OfLevel;  // by level and way (out or back)
    const TCoaching::TDirection *Move = nullptr;
    bool Out = true;
    double Ms() const { return *(Out ? Move->Out : Move->Back).MedianMs; }
};

TSlowest slowestMoves(const TCoaching &coaching)
{
    TSlowest slowest;
    for (const TCoaching::TDirection &d : coaching.Directions)
        for (const bool out : {true, false}) {
            const std::optional<double> ms = (out ? d.Out : d.Back).MedianMs;
            if (!ms)
                continue;
            double &levelSlowest = slowest.OfLevel[{d.Level, out}];
            levelSlowest = std::max(levelSlowest, *ms);
            if (!slowest.Move || *ms > slowest.Ms()) {
                slowest.Move = &d;
                slowest.Out = out;
            }
        }
    return slowest;
}

QString slowestText(const TSlowest &slowest)
{
    if (!slowest.Move)
        return QString();
    const int level = slowest.Move->Level, square = slowest.Move->Square;
    return QStringLiteral(" The slowest move: level %1, %2, %3 s.")
        .arg(level)
        .arg(slowest.Out ? QStringLiteral("centre to ") + squareName(level, square)
                         : squareName(level, square) + QStringLiteral(" back to the centre"))
        .arg(secondsText(slowest.Ms()));
}
}

void TfrmProgress::createTables(QWidget *inside)
{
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
    const TSlowest slowest = slowestMoves(coaching);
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
            if (move.MedianMs && *move.MedianMs == slowest.OfLevel.at({d.Level, out}))
                median->setFont(bold);
            tblDirections->setItem(row, out ? colOut : colBack, median);
            tblDirections->setItem(row, out ? colOutMissed : colBackMissed, cell(percentText(move.MissShare())));
        }
        ++row;
    }
    lblDirections->setText(clicksText(coaching, clicksProblem) + slowestText(slowest));
    tblDirections->setVisible(!coaching.Directions.empty());
    fitTable(tblDirections);
}
