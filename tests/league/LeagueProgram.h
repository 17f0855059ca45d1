#pragma once
// The real tazmo-league program, run as the maker's cron runs it, for the league's tests.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

struct TLeagueRun {
    int Exit = -1;
    QString Out, Err;
    // The outcome ingest printed for one mail ("counted", "refused: ..."), empty when none.
    QString LineOf(const QString &entry) const;
    int Count(const QString &outcome) const;  // lines with exactly this outcome
};

namespace LeagueProgram {
QString Path();
// Started, not waited for: for two ingests at once.
std::unique_ptr<QProcess> Start(const QStringList &arguments, const QStringList &environment = {});
TLeagueRun Finish(QProcess &process);
TLeagueRun Run(const QStringList &arguments, const QStringList &environment = {});
// As the maker's cron does: folder + "Maildir" filed into the database at url (each mail must
// be filed, `counted` of them counted), then the site published into folder + "site".
void IngestAndPublish(const QString &url, const QString &folder, int counted);
}
