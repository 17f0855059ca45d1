#pragma once
// `tazmo-league publish OUTDIR`: the league as a static site any web server can serve, plain
// HTML and CSS: index.html (the rankings), one page per player, and league.json. The site
// carries no one's address: the refused mails are the maker's, told by `tazmo-league report`. The site is written whole into a new folder that then takes OUTDIR's place,
// so a reader never sees half a site.
#include "LeagueDb.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <map>
#include <vector>

struct TSiteFile {
    QString Name;  // relative to the site's folder, "/" between folders
    QByteArray Bytes;
};

struct TSiteOptions {
    // The "N by : NAME" lines of text-only mails on the index: anyone can send one, so only
    // when the maker asks.
    bool ShowUnverified = false;
};

// The site's pages from the league's games and the mails shown apart, as of `now`.
std::vector<TSiteFile> BuildSite(const std::vector<TLeagueGame> &games, const std::vector<TLeagueMail> &apart,
                                 const QDateTime &now, const TSiteOptions &options = {});

// Writes the files into a new folder beside outDir and puts it in outDir's place. A folder
// that holds files this program did not publish is never replaced.
bool WriteSite(const std::vector<TSiteFile> &files, const QString &outDir, QString &error);

// The published folder's mark, so that publishing never replaces a folder of someone else's.
extern const QString SiteMark;
