#pragma once
// `tazmo-league publish OUTDIR`: the league as a static site any web server can serve, plain
// HTML and CSS: index.html (the rankings), one page per player, refused.html for the maker,
// and league.json. The site is written whole into a new folder that then takes OUTDIR's place,
// so a reader never sees half a site.
#include "LeagueDb.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <vector>

struct TSiteFile {
    QString Name;  // relative to the site's folder, "/" between folders
    QByteArray Bytes;
};

// The site's pages from the league's games and the mails shown apart, as of `now`.
std::vector<TSiteFile> BuildSite(const std::vector<TLeagueGame> &games, const std::vector<TLeagueMail> &apart,
                                 const QDateTime &now);

// Hands files to the site one at a time: false, with the reason, when one cannot be written.
using TSiteSink = std::function<bool(const TSiteFile &file, QString &error)>;
// Makes more files and hands each one to the sink as it is made (the game pages, which are too
// many to hold in memory at once); false, with the reason, when it fails.
using TMoreFiles = std::function<bool(const TSiteSink &sink, QString &error)>;

// Writes the files, then those `more` makes, into a new folder beside outDir and puts it in
// outDir's place. A folder that holds files this program did not publish is never replaced.
bool WriteSite(const std::vector<TSiteFile> &files, const QString &outDir, QString &error, const TMoreFiles &more = {});

// Text from a mail or a player as HTML text: markup characters escaped, controls dropped.
QString HtmlText(const QString &text);

// The published folder's mark, so that publishing never replaces a folder of someone else's.
extern const QString SiteMark;
