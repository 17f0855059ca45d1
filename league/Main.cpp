// tazmo-league: the maker's side of the score mails. Reads a Maildir of score mails into a
// database, checking every signed game record, and publishes the league as a static site; the
// refused mails, with their senders, are told to the maker alone by `report`.
#include "Ingest.h"
#include "LeagueDb.h"
#include "Publish.h"
#include "Standings.h"
#include "Disputes.h"
#include "GamePage.h"
#include "Recheck.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>
#include <QStringList>
#include <algorithm>
#include <iterator>
#include <cstdio>
#include <exception>
#include <sodium.h>

namespace {
const char *const Usage =
    "Usage: tazmo-league [OPTIONS] ingest MAILDIR\n"
    "       tazmo-league [OPTIONS] publish OUTDIR\n"
    "       tazmo-league [OPTIONS] recheck MAILDIR\n"
    "       tazmo-league [OPTIONS] report\n"
    "       tazmo-league [OPTIONS] disputes\n"
    "       tazmo-league [OPTIONS] award GAME KEY\n"
    "       tazmo-league [OPTIONS] dismiss GAME\n"
    "\n"
    "  ingest MAILDIR   file every new mail of the Maildir (new/, and cur/ without the seen\n"
    "                   flag); each one then moves to cur/ marked seen, none is deleted\n"
    "  publish OUTDIR   write the league's site: index.html, a page per player and\n"
    "                   per counted game (its replay and figures) and league.json;\n"
    "                   for the game, standings.json and each game's status in\n"
    "                   games/XX.json; OUTDIR's content is replaced as a whole\n"
    "  recheck MAILDIR  run this program's checks again on every counted game's mail in the\n"
    "                   Maildir; a game that no longer passes leaves the ranking and is\n"
    "                   listed as refused with its reason (see report); nothing is deleted\n"
    "  report           print the refused and the unverified mails for the maker:\n"
    "                   sender, reason and mail file (never published)\n"
    "  disputes         list, for the maker, every game whose clicks or UUID came under\n"
    "                   more than one key, with each mail's key, sender and arrival\n"
    "  award GAME KEY   a disputed game (the UUID of any of its mails) counts for the\n"
    "                   mail under KEY (the base64 key, or its first 8+ characters)\n"
    "  dismiss GAME     a disputed game counts for nobody\n"
    "\n"
    "Options:\n"
    "  --database URL          sqlite:PATH (default sqlite:league.sqlite) or\n"
    "                          postgresql://USER@HOST[:PORT]/DATABASE, also\n"
    "                          postgresql://USER@/DATABASE?host=/socket/folder\n"
    "                          (environment: TAZMO_LEAGUE_DATABASE)\n"
    "  --min-reaction-ms N     the least time to choose the outer square that turned black,\n"
    "                          before the move to it (default 100; TAZMO_LEAGUE_MIN_REACTION_MS)\n"
    "  --show-unverified       publish the scores of text-only mails (\"N by : NAME\",\n"
    "                          unchecked) on the index (TAZMO_LEAGUE_SHOW_UNVERIFIED=1)\n"
    "  --help, --version\n";

void say(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
}

int usage(const QString &problem)
{
    say(stderr, QStringLiteral("tazmo-league: %1\n\n").arg(problem));
    std::fputs(Usage, stderr);
    return 2;
}

bool readNumber(const QString &text, int &value)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < 0 || number > 10000)
        return false;
    value = number;
    return true;
}

// A mail's text for a terminal: no control character of either range.
QString plain(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c.unicode() < 32 || (c.unicode() >= 127 && c.unicode() < 160))
            c = u' ';
    return out;
}

int report(TLeagueDb &db)
{
    QString error;
    std::vector<TLeagueMail> apart;
    if (!db.ShownApart(apart, error)) {
        say(stderr, QStringLiteral("tazmo-league: cannot read the league: %1\n").arg(error));
        return 1;
    }
    int refused = 0;
    for (const TLeagueMail &m : apart) {
        const bool isRefused = m.Outcome == TOutcome::Refused;
        refused += isRefused ? 1 : 0;
        QString text = QDateTime::fromSecsSinceEpoch(m.Received, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd hh:mm 'UTC'"));
        text += isRefused ? QStringLiteral("  refused: %1\n").arg(plain(m.Reason)) : QStringLiteral("  unverified\n");
        text += QStringLiteral("    from: %1\n").arg(plain(m.From));
        text += QStringLiteral("    subject: %1\n").arg(plain(m.Subject));
        text += QStringLiteral("    first line: %1\n").arg(plain(m.FirstLine));
        text += QStringLiteral("    mail file: %1\n").arg(plain(m.File));
        text += QStringLiteral("    message-id: %1\n").arg(plain(m.MessageId));
        say(stdout, text);
    }
    say(stdout, QStringLiteral("%1 refused, %2 unverified\n").arg(refused).arg(apart.size() - size_t(refused)));
    return 0;
}

// TAZMO_LEAGUE_SHOW_UNVERIFIED: 1, yes, true or on turn it on; 0, no, false, off or nothing, off.
bool readSwitch(const QString &text, bool &value)
{
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("1") || word == QLatin1String("yes") || word == QLatin1String("true") || word == QLatin1String("on"))
        value = true;
    else if (word.isEmpty() || word == QLatin1String("0") || word == QLatin1String("no") || word == QLatin1String("false")
             || word == QLatin1String("off"))
        value = false;
    else
        return false;
    return true;
}

int publish(TLeagueDb &db, const QString &outDir, const TSiteOptions &options, const TCheckSettings &check)
{
    QString error;
    std::vector<TLeagueGame> games;
    std::vector<TLeagueMail> apart;
    std::vector<TUuidStanding> uncounted;
    if (!db.Games(games, error) || !db.ShownApart(apart, error) || !db.Uncounted(uncounted, error)) {
        say(stderr, QStringLiteral("tazmo-league: cannot read the league: %1\n").arg(error));
        return 1;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto files = BuildSite(games, apart, now, options);
    std::ranges::move(StandingsFiles(games, uncounted, now), std::back_inserter(files));
    // Each counted game's page, made from its record as the database hands it over.
    size_t pages = 0;
    const TMoreFiles gamePages = [&](const TSiteSink &sink, QString &why) {
        return db.ForEachRecord([&](const TLeagueGame &g, const QByteArray &record) {
            ++pages;
            return sink({GamePagePath(g.Uuid), GamePage(g, record, check)}, why);
        }, why);
    };
    if (!WriteSite(files, outDir, error, gamePages)) {
        say(stderr, QStringLiteral("tazmo-league: %1\n").arg(error));
        return 1;
    }
    say(stdout, QStringLiteral("published %1 files (%2 games) to %3\n").arg(files.size() + pages).arg(games.size()).arg(outDir));
    return 0;
}

int disputes(TLeagueDb &db)
{
    QString error;
    std::vector<TDispute> all;
    if (!db.Disputes(all, error)) {
        say(stderr, QStringLiteral("tazmo-league: cannot read the disputes: %1\n").arg(error));
        return 1;
    }
    say(stdout, DisputeReport(all));
    return 0;
}

int decide(TLeagueDb &db, const QStringList &command)
{
    QString error;
    const bool award = command[0] == QLatin1String("award");
    if (!(award ? db.Award(command[1], command[2], error) : db.Dismiss(command[1], error))) {
        say(stderr, QStringLiteral("tazmo-league: %1\n").arg(error));
        return 1;
    }
    say(stdout, award ? QStringLiteral("game %1 awarded; publish to show it\n").arg(command[1])
                      : QStringLiteral("game %1 dismissed; publish to show it\n").arg(command[1]));
    return 0;
}

// How many words each command takes after its name; -1 for no such command.
int wordsOf(const QString &command)
{
    if (command == QLatin1String("ingest") || command == QLatin1String("publish") || command == QLatin1String("recheck")
        || command == QLatin1String("dismiss"))
        return 1;
    if (command == QLatin1String("award"))
        return 2;
    if (command == QLatin1String("disputes") || command == QLatin1String("report"))
        return 0;
    return -1;
}
}

int run(int argc, char **argv);

int main(int argc, char **argv)
{
    // Nothing is expected to throw; should memory run out on a hostile mail, say so plainly.
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tazmo-league: %s\n", e.what());
        return 1;
    }
}

int run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tazmo-league"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAZMO_VERSION));

    QString database = qEnvironmentVariable("TAZMO_LEAGUE_DATABASE", QStringLiteral("sqlite:league.sqlite"));
    TLeagueSettings settings;
    if (qEnvironmentVariableIsSet("TAZMO_LEAGUE_MIN_REACTION_MS")
        && !readNumber(qEnvironmentVariable("TAZMO_LEAGUE_MIN_REACTION_MS"), settings.Check.MinReactionMs))
        return usage(QStringLiteral("TAZMO_LEAGUE_MIN_REACTION_MS is not a number of milliseconds from 0 to 10000"));

    if (qEnvironmentVariableIsSet("TAZMO_LEAGUE_BATCH_SIZE")
        && (!readNumber(qEnvironmentVariable("TAZMO_LEAGUE_BATCH_SIZE"), settings.BatchSize) || settings.BatchSize < 1))
        return usage(QStringLiteral("TAZMO_LEAGUE_BATCH_SIZE is not a number of mails from 1 to 10000"));

    TSiteOptions site;
    if (!readSwitch(qEnvironmentVariable("TAZMO_LEAGUE_SHOW_UNVERIFIED"), site.ShowUnverified))
        return usage(QStringLiteral("TAZMO_LEAGUE_SHOW_UNVERIFIED is not 1 or 0"));
    if (qEnvironmentVariableIsSet("TAZMO_LEAGUE_SETTLE_SECS")) {
        int seconds = 0;
        if (!readNumber(qEnvironmentVariable("TAZMO_LEAGUE_SETTLE_SECS"), seconds) || seconds > 3600)
            return usage(QStringLiteral("TAZMO_LEAGUE_SETTLE_SECS is not a number of seconds from 0 to 3600"));
        settings.SettleSecs = seconds;
    }

    QStringList rest;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        auto value = [&](QString &into) {
            if (const qsizetype eq = arg.indexOf(u'='); eq >= 0) {
                into = arg.mid(eq + 1);
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == QLatin1String("--version")) {
            say(stdout, QStringLiteral("tazmo-league %1\n").arg(QCoreApplication::applicationVersion()));
            return 0;
        }
        if (arg == QLatin1String("--database") || arg.startsWith(QLatin1String("--database="))) {
            if (!value(database))
                return usage(QStringLiteral("--database needs a URL"));
        } else if (arg == QLatin1String("--min-reaction-ms") || arg.startsWith(QLatin1String("--min-reaction-ms="))) {
            QString text;
            if (!value(text) || !readNumber(text, settings.Check.MinReactionMs))
                return usage(QStringLiteral("--min-reaction-ms needs a number of milliseconds from 0 to 10000"));
        } else if (arg == QLatin1String("--show-unverified")) {
            site.ShowUnverified = true;
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usage(QStringLiteral("unknown option %1").arg(arg));
        } else {
            rest += arg;
        }
    }
    if (rest.isEmpty() || wordsOf(rest[0]) != rest.size() - 1)
        return usage(rest.isEmpty() ? QStringLiteral("say what to do: ingest MAILDIR, publish OUTDIR, recheck MAILDIR or report")
                                    : QStringLiteral("unknown command \"%1\"").arg(rest.join(u' ')));

    if (sodium_init() < 0) {
        say(stderr, QStringLiteral("tazmo-league: libsodium cannot start\n"));
        return 1;
    }
    QString error;
    const auto url = TDatabaseUrl::Parse(database, error);
    if (!url)
        return usage(error);
    TLeagueDb db;
    if (!db.Open(*url, error)) {
        say(stderr, QStringLiteral("tazmo-league: %1\n").arg(error));
        return 1;
    }
    if (rest[0] == QLatin1String("report"))
        return report(db);
    if (rest[0] == QLatin1String("publish"))
        return publish(db, rest[1], site, settings.Check);
    if (rest[0] == QLatin1String("recheck")) {
        TRecheckCounts rechecked;
        return Recheck(db, rest[1], settings, stdout, rechecked);
    }
    if (rest[0] == QLatin1String("disputes"))
        return disputes(db);
    if (rest[0] == QLatin1String("award") || rest[0] == QLatin1String("dismiss"))
        return decide(db, rest);
    TIngestCounts counts;
    return Ingest(db, rest[1], settings, stdout, stderr, counts);
}
