// tazmo-league: the maker's side of the score mails. Reads a Maildir of score mails into a
// database, checking every signed game record, and publishes the league as a static site.
#include "Ingest.h"
#include "LeagueDb.h"
#include "Publish.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <sodium.h>

namespace {
const char *const Usage =
    "Usage: tazmo-league [OPTIONS] ingest MAILDIR\n"
    "       tazmo-league [OPTIONS] publish OUTDIR\n"
    "\n"
    "  ingest MAILDIR   file every new mail of the Maildir (new/, and cur/ without the seen\n"
    "                   flag); each one then moves to cur/ marked seen, none is deleted\n"
    "  publish OUTDIR   write the league's site: index.html, a page per player,\n"
    "                   refused.html and league.json; OUTDIR is replaced as a whole\n"
    "\n"
    "Options:\n"
    "  --database URL          sqlite:PATH (default sqlite:league.sqlite) or\n"
    "                          postgresql://USER@HOST[:PORT]/DATABASE, also\n"
    "                          postgresql://USER@/DATABASE?host=/socket/folder\n"
    "                          (environment: TAZMO_LEAGUE_DATABASE)\n"
    "  --min-reaction-ms N     the least time from the centre click to the outer square's,\n"
    "                          faster is refused (default 100; TAZMO_LEAGUE_MIN_REACTION_MS)\n"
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

int publish(TLeagueDb &db, const QString &outDir)
{
    QString error;
    std::vector<TLeagueGame> games;
    std::vector<TLeagueMail> apart;
    if (!db.Games(games, error) || !db.ShownApart(apart, error)) {
        say(stderr, QStringLiteral("tazmo-league: cannot read the league: %1\n").arg(error));
        return 1;
    }
    const auto files = BuildSite(games, apart, QDateTime::currentDateTimeUtc());
    if (!WriteSite(files, outDir, error)) {
        say(stderr, QStringLiteral("tazmo-league: %1\n").arg(error));
        return 1;
    }
    say(stdout, QStringLiteral("published %1 files (%2 games) to %3\n").arg(files.size()).arg(games.size()).arg(outDir));
    return 0;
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
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usage(QStringLiteral("unknown option %1").arg(arg));
        } else {
            rest += arg;
        }
    }
    if (rest.size() != 2 || (rest[0] != QLatin1String("ingest") && rest[0] != QLatin1String("publish")))
        return usage(rest.isEmpty() ? QStringLiteral("say what to do: ingest MAILDIR or publish OUTDIR")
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
    if (rest[0] == QLatin1String("publish"))
        return publish(db, rest[1]);
    TIngestCounts counts;
    return Ingest(db, rest[1], settings, stdout, stderr, counts);
}
