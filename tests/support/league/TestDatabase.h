#pragma once
// A league database for one test or benchmark run: a SQLite file in a folder, or a league of
// its own (a role and its schema) on the real PostgreSQL server that TAZMO_LEAGUE_TEST_POSTGRESQL
// names (the test script starts one on a Unix socket: scripts/pg-test-server.sh), dropped again
// at the end.
#include <QString>
#include <memory>

class TTestDatabase {
public:
    enum class TKind { Sqlite, Postgresql };
    static constexpr const char *ServerVariable = "TAZMO_LEAGUE_TEST_POSTGRESQL";

    // Nothing, with the reason in `why`, when no PostgreSQL server is named or it cannot be used.
    static std::unique_ptr<TTestDatabase> Make(TKind kind, const QString &folder, QString &why);
    // Whether a missing server fails the run instead of skipping (CI=true).
    static bool ServerRequired();
    ~TTestDatabase();

    QString Url() const { return url; }
    TKind Kind() const { return kind; }

private:
    TTestDatabase() = default;
    TKind kind = TKind::Sqlite;
    QString url;
    QString adminUrl, name;  // PostgreSQL: the server's address and this league's role and schema
};
