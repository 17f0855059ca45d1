// The league at scale: signed score mails made with the game's own record code (100,000 by
// default, from 2,000 players), ingested by the real tazmo-league into SQLite and published;
// then the same against PostgreSQL when TAZMO_LEAGUE_TEST_POSTGRESQL names a server. Each
// database then gets a hostile run: the same mails with one in a hundred swapped for a hostile
// one (encoded words that never close, in a Subject and in 38 parts' file names, too many
// parts, too deep, a record that decodes too large, and a whole game under a 120 kB Subject).
// Goals: ingest under 60 s, publish under 5 s (SQLite, on this machine); the hostile run's
// ingest within 10 % of the clean run's; the game check under 10 % of ingest's processor time.
//
//   league_bench [--mails N] [--players N] [--folder DIR] [--sqlite-only] [--no-hostile]
#include "GameCheck.h"
#include "LeagueMails.h"
#include "TestDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <sodium.h>
#include <sys/resource.h>
#include <ctime>
#include <unistd.h>

namespace {
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

void say(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The records of the first mails, kept to time the game check on its own.
std::vector<TGameReport> checkSample;
constexpr size_t CheckSampleSize = 2000;

// Writes the mails into `pristine`, one file each, as a delivery agent names them.
qint64 generate(const QString &pristine, int mails, int players)
{
    QDir().mkpath(pristine);
    QDir().mkpath(pristine + QStringLiteral("/../keys"));
    std::vector<TGameKey> keys;
    QStringList nicknames;
    const QStringList names{"annp", "zoe", "kofi", "mika_r", "lena", "ravi", "tomek", "yuki", "bea", "omar",
                            "sven", "ines", "dmitri", "ada", "noor", "felix", "hana", "jonas", "priya", "marek"};
    for (int p = 0; p < players; ++p) {
        keys.push_back(MakeKey(pristine + QStringLiteral("/../keys"), QString::number(p)));
        nicknames += p < names.size() ? names[p] : QStringLiteral("player%1").arg(p, 4, 10, QLatin1Char('0'));
    }
    QRandomGenerator random(20261215);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    qint64 bytes = 0;
    for (int i = 0; i < mails; ++i) {
        const int p = int(random.bounded(players));
        TGamePlan plan;
        plan.Nickname = nicknames[p];
        plan.Levels = random.bounded(10) < 3 ? 2 : 1;
        plan.Random = random.generate();
        plan.Seed = random.generate();
        plan.ReactionMs = 420 + int(random.bounded(300));
        plan.Finished = now.addSecs(-qint64(random.bounded(90 * 86400))).toOffsetFromUtc(3600);
        const TGameReport report = PlayedGame(plan, keys[size_t(p)]);
        if (checkSample.size() < CheckSampleSize)
            checkSample.push_back(report);
        const QByteArray mail = SignedScoreMail(report, keys[size_t(p)]);
        QFile file(pristine + QStringLiteral("/%1.M%2P1.bench").arg(1765000000 + i).arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(mail) != mail.size())
            throw std::runtime_error("cannot write the mails");
        bytes += mail.size();
    }
    return bytes;
}

// The hostile run's mails: the pristine ones, each hundredth swapped for a hostile mail. The
// mails refused by a limit are written once each and linked; the whole games under a long
// Subject are each their own. Returns how many of the mails are counted.
int makeHostile(const QString &pristine, const QString &hostile)
{
    QDir().mkpath(hostile);
    const QString kinds = hostile + QStringLiteral("/../hostile-kinds");
    QDir().mkpath(kinds);
    const QByteArray words245 = HostileMail::NeverClosedWords(245 * 1024);
    const std::vector<QByteArray> refused = {
        HostileMail::WithSubject(HostileMail::LargeRecord(300), words245),
        HostileMail::NamedParts(38, HostileMail::NeverClosedWords(120 * 1024)),
        HostileMail::ManyParts(65),
        HostileMail::Nested(5),
        HostileMail::LargeRecord(5 * 1024 * 1024),
    };
    for (size_t k = 0; k < refused.size(); ++k) {
        QFile file(kinds + QStringLiteral("/%1").arg(k));
        if (!file.open(QIODevice::WriteOnly) || file.write(refused[k]) != refused[k].size())
            throw std::runtime_error("cannot write the hostile mails");
    }
    const QByteArray words120 = HostileMail::NeverClosedWords(120 * 1024);
    const QStringList names = QDir(pristine).entryList(QDir::Files, QDir::Name);
    int counted = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString from = pristine + u'/' + names[i], to = hostile + u'/' + names[i];
        const size_t kind = size_t(i / 100) % (refused.size() + 1);
        if (i % 100 != 50 || kind == refused.size()) {
            QFile source(from);
            if (i % 100 == 50) {  // a whole game under a Subject of never-closed encoded words
                QFile file(to);
                if (!source.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly)
                    || file.write(HostileMail::WithSubject(source.readAll(), words120)) < 0)
                    throw std::runtime_error("cannot write the hostile mails");
            } else if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
                throw std::runtime_error("cannot link the mails");
            }
            ++counted;
        } else if (::link(QFile::encodeName(kinds + QStringLiteral("/%1").arg(kind)).constData(), QFile::encodeName(to).constData()) != 0) {
            throw std::runtime_error("cannot link the hostile mails");
        }
    }
    return counted;
}

// A fresh Maildir whose new/ holds hard links to the pristine mails.
QString freshMaildir(const QString &root, const QString &pristine, const QString &name)
{
    const QString box = root + u'/' + name;
    for (const char *sub : {"new", "cur", "tmp"})
        QDir().mkpath(box + u'/' + QLatin1String(sub));
    for (const QString &file : QDir(pristine).entryList(QDir::Files))
        if (::link(QFile::encodeName(pristine + u'/' + file).constData(), QFile::encodeName(box + QStringLiteral("/new/") + file).constData()) != 0)
            throw std::runtime_error("cannot link the mails");
    return box;
}

double childCpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs tazmo-league once; its wall time in seconds, its processor time (all threads) in `cpu`,
// and its last line (the summary) in `last`.
double run(const QStringList &arguments, const QString &outFile, QString &last, double &cpu)
{
    const double cpuBefore = childCpuSeconds();
    QProcess process;
    process.setStandardOutputFile(outFile);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(TAZMO_LEAGUE_PROGRAM), arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        throw std::runtime_error("tazmo-league failed: " + arguments.join(u' ').toStdString());
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    cpu = childCpuSeconds() - cpuBefore;
    QFile out(outFile);
    out.open(QIODevice::ReadOnly);
    const QList<QByteArray> lines = out.readAll().trimmed().split('\n');
    last = QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last());
    return seconds;
}

// The game check alone (the whole-game rules, the floors and the motor figures), one thread:
// its processor time for every mail, against ingest's processor time for them all.
void measureCheck(int mails, double ingestCpu)
{
    // Processor time of this thread, comparable with ingest's on a busy machine.
    const auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const double start = cpuNow();
    int passed = 0;
    for (int round = 0; round < 5; ++round)
        for (const TGameReport &report : checkSample)
            passed += CheckGame(report) ? 0 : 1;
    const double perGame = (cpuNow() - start) / double(5 * checkSample.size());
    const double all = perGame * mails;
    say(QStringLiteral("Game check: %1 us a game, %2 s of processor time for %3 mails = %4 % of ingest's %5 s (goal under 10 %)")
            .arg(perGame * 1e6, 0, 'f', 1).arg(all, 0, 'f', 2).arg(mails).arg(100 * all / ingestCpu, 0, 'f', 1).arg(ingestCpu, 0, 'f', 1));
    if (passed != int(5 * checkSample.size()))
        throw std::runtime_error("an honest game failed the check");
}

// The bytes of every mail in a folder, as ingest reads them (a hard link read once per name).
qint64 folderBytes(const QString &folder)
{
    qint64 bytes = 0;
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files))
        bytes += file.size();
    return bytes;
}

// Ingests and publishes the pristine mails into a fresh Maildir; the ingest's wall time.
struct TIngestTime {
    double Wall = 0, Processor = 0;
};

TIngestTime measure(const QString &label, const QString &url, const QString &root, const QString &pristine, int mails, int counted)
{
    const QString box = freshMaildir(root, pristine, QStringLiteral("Maildir-") + label);
    QString summary, published;
    double ingestCpu = 0, publishCpu = 0;
    const QString before = loadAverage();
    const double ingest = run({QStringLiteral("--database"), url, QStringLiteral("ingest"), box},
                              root + QStringLiteral("/ingest-") + label + QStringLiteral(".txt"), summary, ingestCpu);
    const double publish = run({QStringLiteral("--database"), url, QStringLiteral("publish"), root + QStringLiteral("/site-") + label},
                               root + QStringLiteral("/publish-") + label + QStringLiteral(".txt"), published, publishCpu);
    say(QStringLiteral("%1: ingest %2 s wall, %3 s processor (%4 mails/s; goal under 60 s) -> %5")
            .arg(label).arg(ingest, 0, 'f', 1).arg(ingestCpu, 0, 'f', 1).arg(mails / ingest, 0, 'f', 0).arg(summary));
    say(QStringLiteral("%1: publish %2 s wall, %3 s processor (goal under 5 s) -> %4")
            .arg(label).arg(publish, 0, 'f', 2).arg(publishCpu, 0, 'f', 2).arg(published));
    say(QStringLiteral("%1: load average before %2, after %3").arg(label, before, loadAverage()));
    if (!summary.startsWith(QStringLiteral("%1 mails: %2 counted").arg(mails).arg(counted)))
        throw std::runtime_error("not every mail was counted: " + summary.toStdString());
    return {ingest, ingestCpu};
}

// The clean run, then (unless left out) the hostile run, on fresh databases made by `make`.
template <typename Make>
double measureBoth(const QString &label, Make &&make, const QString &root, int mails, bool hostile, int hostileCounted)
{
    const TIngestTime clean = measure(label, make(label), root, root + QStringLiteral("/pristine"), mails, mails);
    if (!hostile)
        return clean.Processor;
    const QString hostileLabel = label + QStringLiteral("-hostile");
    const TIngestTime withHostile =
        measure(hostileLabel, make(hostileLabel), root, root + QStringLiteral("/pristine-hostile"), mails, hostileCounted);
    // On a machine others share, the processor time is the steadier of the two.
    say(QStringLiteral("%1: 1 % hostile ingests in %2 s wall, %3 s processor, against %4 s, %5 s clean: %6 % wall, %7 % "
                       "processor (goal within 10 %)")
            .arg(label)
            .arg(withHostile.Wall, 0, 'f', 1)
            .arg(withHostile.Processor, 0, 'f', 1)
            .arg(clean.Wall, 0, 'f', 1)
            .arg(clean.Processor, 0, 'f', 1)
            .arg(100.0 * (withHostile.Wall - clean.Wall) / clean.Wall, 0, 'f', 1)
            .arg(100.0 * (withHostile.Processor - clean.Processor) / clean.Processor, 0, 'f', 1));
    // The hostile mails are far larger than score mails: the work for each byte read, to compare.
    const double cleanMb = double(folderBytes(root + QStringLiteral("/pristine"))) / (1024 * 1024);
    const double hostileMb = double(folderBytes(root + QStringLiteral("/pristine-hostile"))) / (1024 * 1024);
    say(QStringLiteral("%1: the hostile run reads %2 MB against %3 MB clean (%4 times the bytes): %5 ms of processor time "
                       "a MB against %6 ms")
            .arg(label)
            .arg(hostileMb, 0, 'f', 0)
            .arg(cleanMb, 0, 'f', 0)
            .arg(hostileMb / cleanMb, 0, 'f', 1)
            .arg(1000 * withHostile.Processor / hostileMb, 0, 'f', 1)
            .arg(1000 * clean.Processor / cleanMb, 0, 'f', 1));
    return clean.Processor;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0)
        return 1;
    int mails = 100000, players = 2000;
    QString folder;
    bool sqliteOnly = false, hostile = true;
    QStringList args = app.arguments();
    if (args.removeAll(QStringLiteral("--sqlite-only")) > 0)
        sqliteOnly = true;
    if (args.removeAll(QStringLiteral("--no-hostile")) > 0)
        hostile = false;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--mails"))
            mails = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--players"))
            players = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--folder"))
            folder = args[i + 1];
    }
    if (mails <= 0 || players <= 0) {
        std::fputs("usage: league_bench [--mails N] [--players N] [--folder DIR] [--sqlite-only] [--no-hostile]\n", stderr);
        return 2;
    }
    try {
        QTemporaryDir temporary;
        const QString root = folder.isEmpty() ? temporary.path() : folder;
        QDir().mkpath(root);
        say(QStringLiteral("Machine: %1 cores, load average %2").arg(sysconf(_SC_NPROCESSORS_ONLN)).arg(loadAverage()));
        QElapsedTimer timer;
        timer.start();
        const qint64 bytes = generate(root + QStringLiteral("/pristine"), mails, players);
        say(QStringLiteral("Generated %1 signed mails from %2 players in %3 s (%4 MB)")
                .arg(mails).arg(players).arg(double(timer.elapsed()) / 1000, 0, 'f', 1).arg(bytes / (1024 * 1024)));

        int hostileCounted = 0;
        if (hostile) {
            timer.restart();
            hostileCounted = makeHostile(root + QStringLiteral("/pristine"), root + QStringLiteral("/pristine-hostile"));
            say(QStringLiteral("Swapped %1 of them for hostile mails in %2 s").arg(mails - hostileCounted).arg(double(timer.elapsed()) / 1000, 0, 'f', 1));
        }

        const double ingestCpu = measureBoth(QStringLiteral("SQLite"), [&](const QString &label) { return QStringLiteral("sqlite:%1/%2.sqlite").arg(root, label); },
                    root, mails, hostile, hostileCounted);
        measureCheck(mails, ingestCpu);

        QString why;
        if (sqliteOnly)
            return 0;
        std::vector<std::unique_ptr<TTestDatabase>> databases;
        auto postgresql = [&](const QString &) {
            databases.push_back(TTestDatabase::Make(TTestDatabase::TKind::Postgresql, root, why));
            if (!databases.back())
                throw std::runtime_error(why.toStdString());
            return databases.back()->Url();
        };
        if (TTestDatabase::Make(TTestDatabase::TKind::Postgresql, root, why))
            measureBoth(QStringLiteral("PostgreSQL"), postgresql, root, mails, hostile, hostileCounted);
        else
            say(QStringLiteral("PostgreSQL: skipped, %1").arg(why));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "league_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
