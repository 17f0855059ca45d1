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

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>
#include <QStringList>
#include <algorithm>
#include <iterator>
#include <cstdio>
#include <exception>
#include <optional>
#include <sodium.h>

namespace {
// The commands, as --help and the manual page tell them.
const char *const Commands =
    "The maker's side of the score mails: a Maildir in, a database, a static site out.\n"
    "\n"
    "Commands:\n"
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
    "  dismiss GAME     a disputed game counts for nobody";

// Text leaves as UTF-8 whatever the locale. It is written by length and never used as a format, so
// a percent sign in a mail's subject is printed as it stands.
void say(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
}

// Takes whole numbers from 0 to 10000, both ends included; an empty text, "12x" or "10001" gives
// false. `value` is written only on success, so a default already in it survives a refused text.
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
    // Each character is replaced one for one, so the length stays: an escape followed by "[2J"
    // becomes a blank and "[2J", which a terminal no longer obeys. A line end becomes a blank too,
    // so a subject cannot fake a line of the report. Halves of surrogate pairs lie far above 160
    // and pass unchanged.
    for (QChar &c : out)
        if (c.unicode() < 32 || (c.unicode() >= 127 && c.unicode() < 160))
            c = u' ';
    return out;
}

// Says what failed on the error output; the exit code for a failure.
int failed(const QString &what, const TFileResult &result)
{
    // An empty `what` is for messages that stand on their own. The two-argument arg() fills both
    // places in one pass, so a "%2" inside `what` is not taken for a place to fill.
    say(stderr, what.isEmpty() ? QStringLiteral("tazmo-league: %1\n").arg(result.Message())
                               : QStringLiteral("tazmo-league: %1: %2\n").arg(what, result.Message()));
    return 1;
}

// One mail's block in the report: a line with the arrival in UTC and the outcome, then its details
// indented. Any outcome other than refused is shown as unverified. The text fields all pass
// through plain(), since they may hold whatever a sender wrote.
QString apartText(const TLeagueMail &m)
{
    const bool isRefused = m.Outcome == TOutcome::Refused;
    QString text = QDateTime::fromSecsSinceEpoch(m.Received, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd hh:mm 'UTC'"));
    text += isRefused ? QStringLiteral("  refused: %1\n").arg(plain(m.Reason)) : QStringLiteral("  unverified\n");
    text += QStringLiteral("    from: %1\n").arg(plain(m.From));
    text += QStringLiteral("    subject: %1\n").arg(plain(m.Subject));
    text += QStringLiteral("    first line: %1\n").arg(plain(m.FirstLine));
    text += QStringLiteral("    mail file: %1\n").arg(plain(m.File));
    text += QStringLiteral("    message-id: %1\n").arg(plain(m.MessageId));
    return text;
}

// The whole list is read before the first line is printed, so a failed read leaves nothing on the
// standard output, only the error and exit code 1.
int report(TLeagueDb &db)
{
    std::vector<TLeagueMail> apart;
    if (const TFileResult read = db.ShownApart(apart); !read.Ok())
        return failed(QStringLiteral("cannot read the league"), read);
    int refused = 0;
    for (const TLeagueMail &m : apart) {
        refused += m.Outcome == TOutcome::Refused ? 1 : 0;
        say(stdout, apartText(m));
    }
    // The unverified are what remains: five mails with two refused print "2 refused, 3
    // unverified". The count of refused never exceeds the size, so the unsigned subtraction cannot
    // wrap.
    say(stdout, QStringLiteral("%1 refused, %2 unverified\n").arg(refused).arg(apart.size() - size_t(refused)));
    return 0;
}

// TAZMO_LEAGUE_SHOW_UNVERIFIED: 1, yes, true or on turn it on; 0, no, false, off or nothing, off.
bool readSwitch(const QString &text, bool &value)
{
    // Blanks around the word and its case do not matter: " Yes " turns the switch on. An unknown
    // word returns false and leaves `value` as it was.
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
    std::vector<TLeagueGame> games;
    std::vector<TLeagueMail> apart;
    std::vector<TUuidStanding> uncounted;
    // `read` keeps the first failure and the later reads are then skipped. Nothing is built or
    // written until all three lists are in, so a database failure here leaves the published site
    // alone.
    TFileResult read = db.Games(games);
    if (read.Ok())
        read = db.ShownApart(apart);
    if (read.Ok())
        read = db.Uncounted(uncounted);
    if (!read.Ok())
        return failed(QStringLiteral("cannot read the league"), read);
    // One moment is taken for both sets of files, so the pages and the standings cannot disagree
    // about when they were made.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto files = BuildSite(games, apart, now, options);
    std::ranges::move(StandingsFiles(games, uncounted, now), std::back_inserter(files));
    // Each counted game's page, made from its record as the database hands it over.
    size_t pages = 0;
    // The game pages are not collected in `files`: each is made and handed to the sink while the
    // database walks its records, so they need not all be in memory at once. The lambdas capture
    // by reference, which holds because WriteSite is called while `db`, `check` and `pages` are
    // still in scope.
    const TMoreFiles gamePages = [&](const TSiteSink &sink) {
        return db.ForEachRecord([&](const TLeagueGame &g, const QByteArray &record) {
            ++pages;
            // The sink's result goes back to ForEachRecord, so the walk over the records learns of
            // a page that could not be taken.
            return sink({GamePagePath(g.Uuid), GamePage(g, record, check)});
        });
    };
    if (const TFileResult written = WriteSite(files, outDir, gamePages); !written.Ok())
        return failed({}, written);
    // `pages` is filled only while WriteSite runs, so the sum must come after it: 12 prepared
    // files and 30 game pages are told as 42 files.
    say(stdout, QStringLiteral("published %1 files (%2 games) to %3\n").arg(files.size() + pages).arg(games.size()).arg(outDir));
    return 0;
}

int disputes(TLeagueDb &db)
{
    std::vector<TDispute> all;
    if (const TFileResult read = db.Disputes(all); !read.Ok())
        return failed(QStringLiteral("cannot read the disputes"), read);
    say(stdout, DisputeReport(all));
    return 0;
}

// Relies on TCommandLine::Read having checked the number of words. Only the chosen side of the
// conditional is evaluated, so command[2] is not touched for a dismiss, which has no such word.
int decide(TLeagueDb &db, const QStringList &command)
{
    const bool award = command[0] == QLatin1String("award");
    if (const TFileResult done = award ? db.Award(command[1], command[2]) : db.Dismiss(command[1]); !done.Ok())
        return failed({}, done);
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
    // A command line that got this far has at least its name, so its count of further words is 0
    // or more and never equals -1: an unknown name fails the same comparison as a wrong number of
    // words.
    return -1;
}

// What a run is asked to do: its command and words, and the settings from the environment
// and the options.
struct TRequest {
    // The value used when neither the environment nor the command line names a database. The
    // environment replaces it first, then --database replaces either.
    QString Database = QStringLiteral("sqlite:league.sqlite");
    TLeagueSettings Settings;
    TSiteOptions Site;
    QStringList Command;
};

// The environment's settings; the problem, for the usage, when one is not understood.
std::optional<QString> readEnvironment(TRequest &request)
{
    request.Database = qEnvironmentVariable("TAZMO_LEAGUE_DATABASE", request.Database);
    TLeagueSettings &settings = request.Settings;
    // An unset variable must be told apart from an empty one: unset keeps the default, while
    // readNumber refuses an empty text and the run ends with the usage.
    if (qEnvironmentVariableIsSet("TAZMO_LEAGUE_MIN_REACTION_MS")
        && !readNumber(qEnvironmentVariable("TAZMO_LEAGUE_MIN_REACTION_MS"), settings.Check.MinReactionMs))
        return QStringLiteral("TAZMO_LEAGUE_MIN_REACTION_MS is not a number of milliseconds from 0 to 10000");
    // readNumber accepts 0, which is no usable batch, so the lower bound of 1 is checked here as
    // well.
    if (qEnvironmentVariableIsSet("TAZMO_LEAGUE_BATCH_SIZE")
        && (!readNumber(qEnvironmentVariable("TAZMO_LEAGUE_BATCH_SIZE"), settings.BatchSize) || settings.BatchSize < 1))
        return QStringLiteral("TAZMO_LEAGUE_BATCH_SIZE is not a number of mails from 1 to 10000");
    // No test for being set is needed here: an unset variable reads as empty, which means off.
    if (!readSwitch(qEnvironmentVariable("TAZMO_LEAGUE_SHOW_UNVERIFIED"), request.Site.ShowUnverified))
        return QStringLiteral("TAZMO_LEAGUE_SHOW_UNVERIFIED is not 1 or 0");
    if (qEnvironmentVariableIsSet("TAZMO_LEAGUE_SETTLE_SECS")) {
        // Read into a local first, because the limit is tighter than readNumber's: 3600 is taken,
        // while 3601 is refused without reaching the settings.
        int seconds = 0;
        if (!readNumber(qEnvironmentVariable("TAZMO_LEAGUE_SETTLE_SECS"), seconds) || seconds > 3600)
            return QStringLiteral("TAZMO_LEAGUE_SETTLE_SECS is not a number of seconds from 0 to 3600");
        settings.SettleSecs = seconds;
    }
    return std::nullopt;
}

// The league's command line, read by Qt's parser; its help is the usage.
class TCommandLine {
public:
    TCommandLine()
    {
        parser.setApplicationDescription(QString::fromUtf8(Commands));
        parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("one of the commands above, with its words"),
                                     QStringLiteral("COMMAND [WORDS]"));
        // Help and version are missing from this list because their member initialisers have
        // already added them to the parser; adding them again would clash.
        parser.addOptions({database, minReaction, showUnverified});
    }

    // Reads the arguments into `request`; an exit code when the run ends here (help, version,
    // a wrong command line).
    std::optional<int> Read(const QStringList &arguments, TRequest &request)
    {
        // parse() only reports, where process() would print and end the program itself. The exit
        // codes and the output so stay in this class's hands.
        if (!parser.parse(arguments))
            return usage(parser.errorText());
        // Help and version are answered before the command is looked at, so they work without one.
        // Qt registers --help-all as an option of its own, which `help` does not cover, hence the
        // look at the names.
        if (parser.isSet(help) || parser.optionNames().contains(QStringLiteral("help-all"))) {
            say(stdout, parser.helpText());
            return 0;
        }
        if (parser.isSet(version)) {
            say(stdout, QStringLiteral("tazmo-league %1\n").arg(QCoreApplication::applicationVersion()));
            return 0;
        }
        if (parser.isSet(database))
            request.Database = parser.value(database);
        if (parser.isSet(minReaction) && !readNumber(parser.value(minReaction), request.Settings.Check.MinReactionMs))
            return usage(QStringLiteral("--min-reaction-ms needs a number of milliseconds from 0 to 10000"));
        // The option can only turn this on: with the environment's switch at 1, nothing on the
        // command line turns it off again.
        request.Site.ShowUnverified = request.Site.ShowUnverified || parser.isSet(showUnverified);
        request.Command = parser.positionalArguments();
        if (request.Command.isEmpty())
            return usage(QStringLiteral("say what to do: ingest MAILDIR, publish OUTDIR, recheck MAILDIR or report"));
        // The list includes the command's name, so "award GAME KEY" has size 3 and needs 2 words.
        // A known command with too few or too many words ends here too. The later code indexes the
        // words without checking, which rests on this test.
        if (wordsOf(request.Command[0]) != request.Command.size() - 1)
            return usage(QStringLiteral("unknown command \"%1\"").arg(request.Command.join(u' ')));
        return std::nullopt;
    }

    // The problem, then the usage, on the error output: a wrong command line.
    int usage(const QString &problem) const
    {
        say(stderr, QStringLiteral("tazmo-league: %1\n\n").arg(problem) + parser.helpText());
        // Exit code 2 marks a wrong command line or setting, apart from the 1 of a run that
        // failed.
        return 2;
    }

private:
    // Must stay declared before the options: members are initialised in order of declaration, and
    // `help` and `version` call the parser in their initialisers.
    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption database{
        QStringLiteral("database"),
        QStringLiteral("sqlite:PATH (default sqlite:league.sqlite) or postgresql://USER@HOST[:PORT]/DATABASE, also "
                       "postgresql://USER@/DATABASE?host=/socket/folder (environment: TAZMO_LEAGUE_DATABASE)"),
        QStringLiteral("URL")};
    const QCommandLineOption minReaction{
        QStringLiteral("min-reaction-ms"),
        QStringLiteral("the least time to choose the outer square that turned black, before the move to it "
                       "(default 100; TAZMO_LEAGUE_MIN_REACTION_MS)"),
        QStringLiteral("N")};
    const QCommandLineOption showUnverified{
        QStringLiteral("show-unverified"),
        QStringLiteral("publish the scores of text-only mails (\"N by : NAME\", unchecked) on the index "
                       "(TAZMO_LEAGUE_SHOW_UNVERIFIED=1)")};
};

// Picks the function for a command that Read has already accepted; the result is the program's
// exit code.
int runCommand(TLeagueDb &db, const TRequest &request)
{
    const QStringList &command = request.Command;
    if (command[0] == QLatin1String("report"))
        return report(db);
    if (command[0] == QLatin1String("publish"))
        return publish(db, command[1], request.Site, request.Settings.Check);
    if (command[0] == QLatin1String("recheck")) {
        TRecheckCounts rechecked;
        return Recheck(db, command[1], request.Settings, stdout, rechecked);
    }
    if (command[0] == QLatin1String("disputes"))
        return disputes(db);
    if (command[0] == QLatin1String("award") || command[0] == QLatin1String("dismiss"))
        return decide(db, command);
    // Only ingest is left, as wordsOf let no other name through. A new command needs its entry
    // there and a branch above, or it would run as an ingest.
    TIngestCounts counts;
    return Ingest(db, command[1], request.Settings, stdout, stderr, counts);
}
}

int run(int argc, char **argv);

int main(int argc, char **argv)
{
    // Nothing is expected to throw; should memory run out on a hostile mail, say so plainly.
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        // Printed directly rather than through say(), which needs a QString and a byte array:
        // after a failed allocation, building those could throw again.
        std::fprintf(stderr, "tazmo-league: %s\n", e.what());
        return 1;
    }
}

// Read the request (environment, then command line), open the database, run the command.
int run(int argc, char **argv)
{
    // Must exist before QCoreApplication::arguments() is asked for, and outlives everything below,
    // since locals are destroyed in reverse order.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tazmo-league"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAZMO_VERSION));

    // Made before the environment is read, because a setting that is not understood is answered
    // with this parser's help text.
    TCommandLine commandLine;
    TRequest request;
    if (const auto problem = readEnvironment(request))
        return commandLine.usage(*problem);
    // Comes after the environment so that the options override it. A value here means the run is
    // over, which includes a help or version request with exit code 0.
    if (const auto ended = commandLine.Read(QCoreApplication::arguments(), request))
        return *ended;
    // sodium_init gives 0 on the first start and 1 when already started, so only a negative result
    // is a failure. It has to succeed before any command uses the library.
    if (sodium_init() < 0) {
        say(stderr, QStringLiteral("tazmo-league: libsodium cannot start\n"));
        return 1;
    }
    TFileResult problem;
    const auto url = TDatabaseUrl::Parse(request.Database, problem);
    // An address that cannot be read counts as a wrong command line, with the usage and exit code
    // 2, even when it came from the environment. A database that cannot be opened is a failure
    // with exit code 1.
    if (!url)
        return commandLine.usage(problem.Message());
    TLeagueDb db;
    if (const TFileResult opened = db.Open(*url); !opened.Ok())
        return failed({}, opened);
    return runCommand(db, request);
}
