#pragma once
// Text as the league's database keeps it, and the one way a database call reports, shared by
// the files of TLeagueDb.
#include "FileResult.h"
#include "Filing.h"

#include <QSqlError>
#include <QString>
#include <array>
#include <cstdint>

class QSqlQuery;

namespace LeagueSql {
// Text from a mail: no control character (PostgreSQL refuses NUL in text), and bounded.
QString Clean(const QString &text, int max = 400);
// The key a mail is filed under: its Message-ID.
QString MessageKey(const TFiling &f);
// Stage times as the games table keeps them: 24 numbers joined by commas.
QString StagesText(const std::array<int32_t, 24> &times);
// What the database said: the driver's words and the server's, never an empty reason.
QString Said(const QSqlError &error);

// Every database call ends here: done, or a failure whose message is what the database said.
TFileResult Result(bool done, const QSqlError &error);
// Runs the prepared query; runs `sql`; prepares `sql`: each through Result().
TFileResult Exec(QSqlQuery &query);
TFileResult Exec(QSqlQuery &query, const QString &sql);
TFileResult Prepare(QSqlQuery &query, const QString &sql);
}
