#pragma once
// The progress window's "League" part: each game mailed with its record and what the league
// made of it (counted and its rank then, refused and why, disputed, not yet seen), the player's
// best against this week's and all time's top 10, and where the player's best stood over time
// against the league as it stands now. All from the last copies of the league's files (no copy,
// no figures); opening the window asks for fresh copies in the background.
#include "History.h"

#include <QString>
#include <QWidget>
#include <vector>

class QLabel;
class QTableWidget;

class TLeaguePart : public QWidget {
public:
    TLeaguePart(const QString &appPath, QWidget *parent);

    // Draws from the copies and the history's games; `fetch` also asks for fresh copies, and
    // draws again once they came.
    void Refresh(const std::vector<TGameRecord> &games, bool fetch);

    QLabel *lblLeague = nullptr;
    QTableWidget *tblSent = nullptr;  // Finished, Total, Levels, League
    QTableWidget *tblTop = nullptr;   // This week's and all time's top 10 with the player's best
    QLabel *lblOverTime = nullptr;

private:
    void draw();

    QString appPath;
    std::vector<TGameRecord> games;
};
