#pragma once
// The progress window's "League" part: each game mailed with its record and what the league
// made of it (counted and its rank then, refused and why, disputed, not yet seen), the player's
// best against this week's and all time's top 10, and where the player's best stood over time
// against the league as it stands now. All from the last copies of the league's files (no copy,
// no figures); opening the window asks for fresh copies in the background.
#include "HistorySummary.h"

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QTableWidget;

class TLeaguePart : public QWidget {
public:
    TLeaguePart(const QString &appPath, QWidget *parent);

    // Draws from the copies, the history's summary (the levels most played and their best
    // total) and the mailed games; `fetch` also asks for fresh copies, and draws again once
    // they came.
    void Refresh(const THistorySummary &summary, bool fetch);

    QLabel *lblLeague = nullptr;
    QTableWidget *tblSent = nullptr;  // Finished, Total, Levels, League
    QTableWidget *tblTop = nullptr;   // Rank, Nickname, Total: this week's top 10, then all time's, with the player's best
    QLabel *lblOverTime = nullptr;

private:
    void draw();

    QString appPath;
    int levels = 1;
    std::optional<int32_t> best;  // of `levels`, over every game played
};
