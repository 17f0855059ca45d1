/*
 * Fills a panel of labels and tables from files kept under the application path, reading them
 * again on each draw. Refresh() stores the level count and the player's best, draws at once from
 * what is on disk, then may start a fetch whose completion draws again. Those two stored values
 * are the state that draw() needs, so Refresh() has to set them first. The free functions turn
 * boards and mailed games into text and rows, with INT32_MIN standing for "no best yet"
 * throughout.
 */
#include "ProgressLeague.h"

#include "LeagueCopy.h"
#include "LeagueFetch.h"
#include "LeagueStandings.h"
#include "SentGames.h"
#include "Settings.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <utility>

using namespace LeagueStandings;

namespace {
// The latest mailed games the part shows and asks the league about.
constexpr int ShownSent = 20;

// Both scroll bars are off, so rows beyond the widget's height could not be reached: call fit()
// after each change of rows.
QTableWidget *table(QWidget *parent, const QStringList &headers)
{
    auto *t = new QTableWidget(0, int(headers.size()), parent);
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setFocusPolicy(Qt::NoFocus);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 6);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

// Sets the height from the header, the rows and the frame on both sides: a header of 24, three
// rows of 20 and a frame of 1 give 24 + 60 + 2 = 86. It counts on rows keeping the default height,
// as a taller one would push the last row out of sight.
void fit(QTableWidget *t)
{
    t->resizeColumnsToContents();
    const int frame = 2 * t->frameWidth();
    t->setFixedHeight(t->horizontalHeader()->sizeHint().height() + t->rowCount() * t->verticalHeader()->defaultSectionSize()
                      + frame);
}

// The row must exist already. The table takes ownership of the items and deletes those they
// replace; columns beyond the given cells stay as they were, which the one-cell heading rows rely
// on.
void setRow(QTableWidget *t, int row, const QStringList &cells)
{
    for (int c = 0; c < cells.size(); ++c)
        t->setItem(row, c, new QTableWidgetItem(cells[c]));
}

std::vector<TSentGame> latestSent(const QString &appPath)
{
    TFileResult read;
    std::vector<TSentGame> sent = TSentGames(appPath).Read(read);
    // The same game mailed twice is one game.
    std::vector<TSentGame> unique;
    // Walks back from the end of the list, where the latest mailing is expected. The limit counts
    // distinct games, so repeats use up no places: mailings A, B, A give A, B, with A taken from
    // its later entry.
    for (auto it = sent.rbegin(); it != sent.rend() && int(unique.size()) < ShownSent; ++it)
        if (std::none_of(unique.begin(), unique.end(), [&](const TSentGame &g) { return g.Uuid == it->Uuid; }))
            unique.push_back(*it);
    return unique;  // the latest first
}

QString statusText(const QString &appPath, const QString &uuid)
{
    const auto copy = ReadLeagueCopy(appPath, StatusFileName(uuid));
    if (!copy)
        return QStringLiteral("not yet seen");
    const auto statuses = ReadStatuses(copy->Body);
    if (!statuses.Ok())
        return QStringLiteral("not yet seen");
    for (const TGameStatus &s : *statuses) {
        if (s.Uuid != uuid)
            continue;
        if (s.Status == QLatin1String("counted"))
            return QStringLiteral("counted, rank %1 of %2").arg(s.Rank).arg(s.Players);
        if (s.Status == QLatin1String("refused"))
            return QStringLiteral("refused: %1").arg(s.Reason);
        // Whatever is neither "counted" nor "refused" ends up here, so a new status needs its own
        // branch above.
        return QStringLiteral("disputed: the same game came under another key");
    }
    return QStringLiteral("not yet seen");
}
}

TLeaguePart::TLeaguePart(const QString &appPath, QWidget *parent) : QWidget(parent), appPath(appPath)
{
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    lblLeague = new QLabel(this);
    lblLeague->setWordWrap(true);
    lblLeague->setTextFormat(Qt::PlainText);
    tblSent = table(this, {QStringLiteral("Sent"), QStringLiteral("Total"), QStringLiteral("Levels"), QStringLiteral("League")});
    tblTop = table(this, {QStringLiteral("Rank"), QStringLiteral("Nickname"), QStringLiteral("Total")});
    lblOverTime = new QLabel(this);
    lblOverTime->setWordWrap(true);
    lblOverTime->setTextFormat(Qt::PlainText);
    rows->addWidget(lblLeague);
    rows->addWidget(tblSent);
    rows->addWidget(tblTop);
    rows->addWidget(lblOverTime);
}

void TLeaguePart::Refresh(const THistorySummary &summary, bool fetch)
{
    // A tie, including no games at all, goes to one level.
    levels = summary.GamesOf(1) >= summary.GamesOf(2) ? 1 : 2;
    const std::optional<TGameRecord> &bestGame = summary.BestGame(levels);
    best = bestGame ? std::optional<int32_t>(bestGame->Total) : std::nullopt;
    draw();
    if (!fetch)
        return;
    // The same games that draw() lists, so the answers match the rows on show.
    QStringList uuids;
    for (const TSentGame &g : latestSent(appPath))
        uuids += g.Uuid;
    // The panel may be destroyed before the fetch ends; the guarded pointer is then null and the
    // callback does nothing.
    const QPointer<TLeaguePart> self(this);
    LeagueFetch::OnDone([self] {
        if (self)
            self->draw();
    });
    LeagueFetch::Refresh(TSettings::FromEnvironment(), appPath, uuids);
}

namespace {
// The part's first line: the levels, the copy's time and where the best stands on each board.
QString placeLine(int levels, qint64 fetchedSecs, int32_t best, const TBoard *week, const TBoard *all)
{
    QString line = QStringLiteral("League, %1 as of %2")
                       .arg(levels == 1 ? QStringLiteral("1 level") : QStringLiteral("2 levels"),
                            QDateTime::fromSecsSinceEpoch(fetchedSecs).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    if (best != INT32_MIN && all && all->Players > 0) {
        const TPlace place = PlaceOf(*all, best);
        // The lone percent sign after %4 stays as it is, since arg() replaces only a percent sign
        // followed by a digit.
        line += QStringLiteral(": your best %1 would rank %2 of %3 of all time, better than %4 % of the players")
                    .arg(best)
                    .arg(place.Rank)
                    .arg(place.Players)
                    .arg(qRound(place.Percentile));
        if (week && week->Players > 0)
            line += QStringLiteral("; %1 of %2 this week").arg(PlaceOf(*week, best).Rank).arg(PlaceOf(*week, best).Players);
    }
    return line + u'.';
}

// A board's top ten with the player's best in its place.
QList<QStringList> topRows(const TBoard *board, int32_t best)
{
    QList<QStringList> rows;
    // Without a best there is nothing to insert, so it counts as placed from the start.
    bool placed = best == INT32_MIN;
    for (const TTopEntry &e : board ? board->Top : std::vector<TTopEntry>()) {
        // Strictly greater, so a tie goes below the entry it equals: with 900, 700, 500 on the
        // board, a best of 700 lands between 700 and 500. The entries around it keep their own
        // ranks.
        if (!placed && best > e.Total) {
            rows += QStringList{QString::number(PlaceOf(*board, best).Rank), QStringLiteral("> your best"), QString::number(best)};
            placed = true;
        }
        rows += QStringList{QString::number(e.Rank), e.Nickname, QString::number(e.Total)};
    }
    // The best is below every listed entry, or none are listed, and goes last with its rank on the
    // whole board.
    if (!placed && board && board->Players > 0)
        rows += QStringList{QString::number(PlaceOf(*board, best).Rank), QStringLiteral("> your best"), QString::number(best)};
    return rows;
}

// The two top tens one under the other (the window may be narrow), each under its heading.
void fillTop(QTableWidget *table, const TBoard *week, const TBoard *all, int32_t best)
{
    // Heading spans of the previous fill would otherwise merge cells in rows that now hold
    // entries.
    table->clearSpans();
    table->setRowCount(0);
    for (const auto &[heading, rows] : {std::pair{QStringLiteral("This week"), topRows(week, best)},
                                        std::pair{QStringLiteral("All time"), topRows(all, best)}}) {
        if (rows.isEmpty())
            continue;
        // Each block starts where the last one ended: a heading and three rows take rows 0 to 3,
        // so the next heading goes to row 4.
        const int at = table->rowCount();
        table->setRowCount(at + 1 + int(rows.size()));
        setRow(table, at, {heading});
        table->setSpan(at, 0, 1, 3);
        for (int r = 0; r < rows.size(); ++r)
            setRow(table, at + 1 + r, rows[r]);
    }
    table->setVisible(table->rowCount() > 0);
    fit(table);
}

// The best so far after each of the latest weeks of mailed games (the ones the league saw, each
// with its finish time), as a percentile of the league as it stands.
QStringList bestOverTime(const QString &appPath, int levels, const TBoard &all)
{
    TFileResult read;
    std::vector<std::pair<qint64, int32_t>> ordered;
    for (const TSentGame &g : TSentGames(appPath).Read(read))
        if (g.Levels == levels)
            ordered.emplace_back(QDateTime::fromString(QString::fromLatin1(g.Finished), Qt::ISODate).toSecsSinceEpoch(), g.Total);
    // The running best needs the order of play, which the order of mailing need not follow.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::map<QString, int32_t> bestByWeek;
    int32_t soFar = INT32_MIN;
    for (const auto &[finished, total] : ordered) {
        soFar = std::max(soFar, total);
        // Later games of a week overwrite its entry, leaving the best at the week's end: 500 in
        // one week, then 400 and 700 in the next, give 500 and 700. Weeks without games get no
        // entry.
        bestByWeek[WeekName(finished)] = soFar;
    }
    QStringList steps;
    int shown = 0;
    // Takes the last eight entries from the back and prepends them, so the text reads oldest
    // first. The map sorts by week name, so later weeks must also sort later as text.
    for (auto it = bestByWeek.rbegin(); it != bestByWeek.rend() && shown < 8; ++it, ++shown)
        steps.prepend(QStringLiteral("%1 %2 %").arg(it->first).arg(qRound(PlaceOf(all, it->second).Percentile)));
    return steps;
}
}

void TLeaguePart::draw()
{
    // The mailed games, the latest first, each with the league's word on it.
    const std::vector<TSentGame> sent = latestSent(appPath);
    tblSent->setRowCount(int(sent.size()));
    for (int r = 0; r < int(sent.size()); ++r) {
        const TSentGame &g = sent[size_t(r)];
        // The first 16 characters of an ISO time reach to the minute: 2024-05-01T18:30:00 shows as
        // 2024-05-01 18:30.
        setRow(tblSent, r, {QString::fromLatin1(g.Finished.left(16)).replace(u'T', u' '), QString::number(g.Total),
                            QString::number(g.Levels), statusText(appPath, g.Uuid)});
    }
    tblSent->setVisible(!sent.empty());
    fit(tblSent);

    // The player's best of the levels most played, against the boards.
    const int32_t best = this->best.value_or(INT32_MIN);
    const auto copy = ReadLeagueCopy(appPath, QStringLiteral("standings.json"));
    // A missing copy becomes a failed value, so it takes the same branch as one that cannot be
    // parsed.
    const auto standings = copy ? ReadStandings(copy->Body) : TFileValue<TStandings>(TFileProblem{});
    if (!standings.Ok()) {
        lblLeague->setText(sent.empty() ? QStringLiteral("League: no word from the league yet.")
                                        : QStringLiteral("League: your sent games; no word from the league yet."));
        // An earlier draw may have left these showing. The sent games stay, as they don't depend
        // on the standings.
        tblTop->hide();
        lblOverTime->hide();
        return;
    }
    // An older copy still holds the board of its own week, which must not appear under "This
    // week"; a null board leaves that block out.
    const TBoard *week = standings->Week == WeekName(QDateTime::currentSecsSinceEpoch()) ? standings->Board("week", levels) : nullptr;
    const TBoard *all = standings->Board("all-time", levels);
    lblLeague->setText(placeLine(levels, copy->FetchedSecs, best, week, all));
    fillTop(tblTop, week, all, best);
    const QStringList steps = all && all->Players > 0 ? bestOverTime(appPath, levels, *all) : QStringList();
    lblOverTime->setText(steps.isEmpty() ? QString()
                                         : QStringLiteral("Your best over time, better than this share of today's players: ")
                                               + steps.join(QStringLiteral(", ")));
    lblOverTime->setVisible(!steps.isEmpty());
}
