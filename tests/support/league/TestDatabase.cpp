#include "TestDatabase.h"

#include "LeagueDb.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>

namespace {
std::optional<TDatabaseUrl> parsed(const QString &text, QString &why)
{
    TFileResult problem;
    auto url = TDatabaseUrl::Parse(text, problem);
    why = problem.Message();
    return url;
}

// Runs one statement on the server's own database.
bool onServer(const QString &serverUrl, const QString &statement, QString &why)
{
    const auto url = parsed(serverUrl, why);
    if (!url)
        return false;
    static std::atomic<int> count{0};
    const QString connection = QStringLiteral("league-test-admin-%1").arg(++count);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setDatabaseName(url->Database);
        db.setUserName(url->User);
        db.setPassword(url->Password);
        db.setHostName(url->Host);
        if (url->Port > 0)
            db.setPort(url->Port);
        if (!db.open()) {
            why = QStringLiteral("cannot reach the PostgreSQL server %1: %2").arg(serverUrl, db.lastError().text());
        } else {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("SET client_min_messages TO WARNING; ") + statement);
            if (!ok)
                why = q.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

QString withUser(const TDatabaseUrl &url)
{
    const bool socket = url.Host.startsWith(u'/');
    QString text = QStringLiteral("postgresql://%1@%2%3/%4")
                       .arg(url.User, socket ? QString() : url.Host,
                            url.Port > 0 ? QStringLiteral(":%1").arg(url.Port) : QString(), url.Database);
    if (socket)
        text += QStringLiteral("?host=") + url.Host;
    return text;
}
}

bool TTestDatabase::ServerRequired()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

std::unique_ptr<TTestDatabase> TTestDatabase::Make(TKind kind, const QString &folder, QString &why)
{
    std::unique_ptr<TTestDatabase> db(new TTestDatabase);
    db->kind = kind;
    if (kind == TKind::Sqlite) {
        db->url = QStringLiteral("sqlite:") + folder + QStringLiteral("/league.sqlite");
        return db;
    }
    db->adminUrl = qEnvironmentVariable(ServerVariable);
    if (db->adminUrl.isEmpty()) {
        why = QStringLiteral("%1 names no PostgreSQL server (scripts/test.sh starts one)").arg(QLatin1String(ServerVariable));
        return nullptr;
    }
    const auto url = parsed(db->adminUrl, why);
    if (!url)
        return nullptr;
    // A role of its own with a schema of its own, which its search path finds first: a fresh
    // league in the server's database, much quicker to make than a database.
    static std::atomic<int> count{0};
    db->name = QStringLiteral("league_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(++count);
    if (!onServer(db->adminUrl, QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE; DROP ROLE IF EXISTS %1; CREATE ROLE %1 LOGIN;"
                                               " CREATE SCHEMA %1 AUTHORIZATION %1").arg(db->name), why))
        return nullptr;
    TDatabaseUrl own = *url;
    own.User = db->name;
    db->url = withUser(own);
    return db;
}

TTestDatabase::~TTestDatabase()
{
    if (kind == TKind::Postgresql && !name.isEmpty()) {
        QString why;
        onServer(adminUrl, QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE; DROP ROLE IF EXISTS %1").arg(name), why);
    }
}
