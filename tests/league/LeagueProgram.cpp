#include "LeagueProgram.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <stdexcept>

QString TLeagueRun::LineOf(const QString &entry) const
{
    const QString prefix = entry + QStringLiteral(": ");
    for (const QString &line : Out.split(u'\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return {};
}

int TLeagueRun::Count(const QString &outcome) const
{
    int n = 0;
    const QString suffix = QStringLiteral(": ") + outcome;
    for (const QString &line : Out.split(u'\n'))
        if (line.endsWith(suffix))
            ++n;
    return n;
}

namespace LeagueProgram {
QString Path()
{
    return QStringLiteral(TAZMO_LEAGUE_PROGRAM);
}

std::unique_ptr<QProcess> Start(const QStringList &arguments, const QStringList &environment)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TAZMO_LEAGUE_DATABASE"));
    env.remove(QStringLiteral("TAZMO_LEAGUE_MIN_REACTION_MS"));
    env.remove(QStringLiteral("TAZMO_LEAGUE_SHOW_UNVERIFIED"));
    // The tests' mails are whole before the program starts: a damaged one is refused at once
    // rather than left for a next run, unless a test asks for the wait.
    env.insert(QStringLiteral("TAZMO_LEAGUE_SETTLE_SECS"), QStringLiteral("0"));
    for (const QString &setting : environment)
        env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    process->setProcessEnvironment(env);
    process->start(Path(), arguments);
    if (!process->waitForStarted(30000))
        throw std::runtime_error("tazmo-league did not start: " + process->errorString().toStdString());
    return process;
}

TLeagueRun Finish(QProcess &process)
{
    TLeagueRun run;
    if (!process.waitForFinished(240000)) {
        process.kill();
        process.waitForFinished();
        run.Err = QStringLiteral("tazmo-league did not finish in four minutes");
        return run;
    }
    run.Exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    run.Err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TLeagueRun Run(const QStringList &arguments, const QStringList &environment)
{
    auto process = Start(arguments, environment);
    return Finish(*process);
}

void IngestAndPublish(const QString &url, const QString &folder, int counted)
{
    const TLeagueRun ingest = Run({"--database", url, "ingest", folder + "Maildir"});
    ASSERT_EQ(ingest.Exit, 0) << ingest.Err.toStdString();
    ASSERT_EQ(ingest.Count("counted"), counted) << ingest.Out.toStdString();
    const TLeagueRun publish = Run({"--database", url, "publish", folder + "site"});
    ASSERT_EQ(publish.Exit, 0) << publish.Err.toStdString();
}
}
