#pragma once
// The league's database through Qt Sql: SQLite (one file) or PostgreSQL, the same schema in
// both, made and upgraded by the program. A game is counted once by its UUID and once by its
// mail's Message-ID: unique keys and INSERT ... ON CONFLICT inside one transaction decide, so
// two ingest processes on one database never both count a game. A refused mail's Message-ID
// claims nothing: a later copy of it that is counted takes its place.
#include "Filing.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QSqlDatabase;
class QSqlQuery;

// Where the database is: "sqlite:PATH" or "postgresql://USER@HOST[:PORT]/DB" (also
// "postgresql://USER@/DB?host=/socket/folder").
struct TDatabaseUrl {
    enum class TKind { Sqlite, Postgresql } Kind = TKind::Sqlite;
    QString Path;  // SQLite's file
    QString User, Password, Host, Database;
    int Port = -1;
    static std::optional<TDatabaseUrl> Parse(const QString &url, QString &error);
};

// A counted game as the site shows it.
struct TLeagueGame {
    qint64 PlayerId = 0;
    QString Nickname;
    int32_t Total = 0;
    int32_t Levels = 1;
    qint64 FinishedUtc = 0;
    int32_t OffsetSecs = 0;
    qint64 Received = 0;
    std::array<int32_t, 24> Times{};
};

// A mail that is shown apart: refused, or unverified (text only).
struct TLeagueMail {
    TOutcome Outcome = TOutcome::Refused;
    QString Reason, File, From, Subject, FirstLine, MessageId;
    qint64 Received = 0;
};

class TLeagueDb {
public:
    static constexpr int SchemaVersion = 1;

    TLeagueDb();
    ~TLeagueDb();
    TLeagueDb(const TLeagueDb &) = delete;
    TLeagueDb &operator=(const TLeagueDb &) = delete;

    // Connects and brings the schema to this program's version; false with the reason.
    bool Open(const TDatabaseUrl &url, QString &error);
    // Files every mail of the batch in one transaction and sets each one's outcome. False, with
    // nothing filed, when the database fails (after a few tries, for a deadlock between two
    // processes).
    bool File(std::vector<TFiling> &batch, QString &error);

    bool Games(std::vector<TLeagueGame> &games, QString &error);
    bool ShownApart(std::vector<TLeagueMail> &mails, QString &error);
    int Version(QString &error);

private:
    bool exec(QSqlQuery &query, QString &error);
    bool begin(QString &error);
    bool migrate(QString &error);
    template <typename Bind, typename Take>
    bool rows(const QString &sql, const QString &rowSql, const QString &tail, size_t count, Bind &&bind, Take &&take,
              QString &error);
    bool fileBatch(std::vector<TFiling> &batch, QString &error);
    void rollback();

    QString connection;
    TDatabaseUrl url;
    std::unique_ptr<QSqlDatabase> db;
    struct TPlayer {
        qint64 Id = 0;
        QByteArray Key;
    };
    QHash<QString, TPlayer> players;  // committed holders: a nickname's key never changes
    QHash<QString, TPlayer> pendingPlayers;  // made in the open transaction
};
