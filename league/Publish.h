#pragma once
// `tazmo-league publish OUTDIR`: the league as a static site any web server can serve, plain
// HTML and CSS: index.html (the rankings), one page per player, and league.json. The site
// carries no one's address: the refused mails are the maker's, told by `tazmo-league report`.
// The site is written whole into a work folder inside OUTDIR (whose parent, /var/www, need
// not be writable), then each entry takes its old one's place in one rename, index.html last,
// so a reader never sees a page that links to one not there yet.
#include "FileResult.h"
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

struct TSiteOptions {
    // The "N by : NAME" lines of text-only mails on the index: anyone can send one, so only
    // when the maker asks.
    bool ShowUnverified = false;
};

// The site's pages from the league's games and the mails shown apart, as of `now`.
std::vector<TSiteFile> BuildSite(const std::vector<TLeagueGame> &games, const std::vector<TLeagueMail> &apart,
                                 const QDateTime &now, const TSiteOptions &options = {});

// Hands files to the site one at a time: a failure names the file that cannot be written.
using TSiteSink = std::function<TFileResult(const TSiteFile &file)>;
// Makes more files and hands each one to the sink as it is made (the game pages, which are too
// many to hold in memory at once); the first failure ends it.
using TMoreFiles = std::function<TFileResult(const TSiteSink &sink)>;

// Writes the files, then those `more` makes, into a work folder inside outDir (made when
// missing) and puts each of its entries in place; what an earlier publish left and this one
// lacks is removed. A folder that holds files this program did not publish is never touched.
TFileResult WriteSite(const std::vector<TSiteFile> &files, const QString &outDir, const TMoreFiles &more = {});

// The one order of every ranking, the site's and the standings' the game reads: whether a ranks
// above b.
bool RanksAbove(const TLeagueGame *a, const TLeagueGame *b);
// Text from a mail or a player as HTML text: markup characters escaped, controls dropped.
QString HtmlText(const QString &text);
// A stage time as the pages show it, "mm:ss:zzz".
QString StageTimeText(qint64 ms);
// A colour as CSS writes it, "#rrggbb".
QString ColourText(uint32_t value);

// The published folder's mark, so that publishing never replaces a folder of someone else's.
extern const QString SiteMark;
