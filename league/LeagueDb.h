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
#include <functional>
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
    QString Uuid;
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

// A counted game's mail, for a recheck: where it was filed and, once withdrawn, why.
struct TCountedMail {
    QString MessageId, File, Reason;
};

// A game the league heard of that does not count, by its UUID: refused (with why) or disputed.
struct TUuidStanding {
    QString Uuid;
    TOutcome Outcome = TOutcome::Refused;
    QString Reason;
};

// One mail that claims a disputed game, for the maker's list (never for the public site).
struct TDisputeClaim {
    QString Uuid, Nickname, Key, MessageId, File, From;
    qint64 Received = 0;
    bool Holds = false;  // the claim the game's row holds: the winner once the game is awarded
};

// A game whose clicks (or UUID) came under more than one key.
struct TDispute {
    QString Uuid;         // the game's UUID as its row holds it
    QString Fingerprint;
    QString Standing;     // "disputed" (undecided), "counted" (awarded), "dismissed"
    std::vector<TDisputeClaim> Claims;
};

class TLeagueDb {
public:
    static constexpr int SchemaVersion = 3;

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

    // The counted games, without their records.
    bool Games(std::vector<TLeagueGame> &games, QString &error);
    // Each counted game with its signed record (empty for a game filed before records were
    // kept), one at a time, so that a large league's records are never all in memory.
    bool ForEachRecord(const std::function<bool(const TLeagueGame &, const QByteArray &)> &take, QString &error);
    bool ShownApart(std::vector<TLeagueMail> &mails, QString &error);
    // Every game UUID the league heard of that does not count now, with what became of it; a
    // UUID may come more than once, the game's own row first, then its rival claims, then mails.
    bool Uncounted(std::vector<TUuidStanding> &games, QString &error);
    int Version(QString &error);

    // Recheck: the mails of every counted game, and withdrawing games that no longer pass. A
    // withdrawn game's mail becomes refused with its reason; its game row stays, out of Games().
    bool CountedMails(std::vector<TCountedMail> &mails, QString &error);
    bool Withdraw(const std::vector<TCountedMail> &mails, QString &error);

    // Disputes: a game is known by its clicks, so the same clicks (or the same UUID) under a
    // second key count for nobody until the maker decides. `game` is the UUID of any of its
    // mails; `key` the base64 public key of one of them, or the start of it (8 characters or more).
    bool Disputes(std::vector<TDispute> &disputes, QString &error);
    bool Award(const QString &game, const QString &key, QString &error);
    bool Dismiss(const QString &game, QString &error);

private:
    bool exec(QSqlQuery &query, QString &error);
    bool begin(QString &error);
    bool migrate(QString &error);
    template <typename Bind, typename Take>
    bool rows(const QString &sql, const QString &rowSql, const QString &tail, size_t count, Bind &&bind, Take &&take,
              QString &error);
    bool fileBatch(std::vector<TFiling> &batch, QString &error);
    bool fileGames(std::vector<TFiling> &batch, QString &error);
    bool settleClaims(std::vector<TFiling> &batch, const std::vector<size_t> &unfiled, QString &error);
    std::optional<qint64> disputedGame(const QString &uuid, QString &error);
    bool decide(const QString &game, const QString &key, QString &error);
    void rollback();

    QString connection;
    TDatabaseUrl url;
    std::unique_ptr<QSqlDatabase> db;
    struct TPlayer {
        qint64 Id = 0;
        QByteArray Key;
    };
    TPlayer holderOf(const TFiling &f) const;
    QHash<QString, TPlayer> players;  // committed holders: a nickname's key never changes
    QHash<QString, TPlayer> pendingPlayers;  // made in the open transaction
    // Every committed nickname by its look-alike skeleton, read on from the last player seen.
    struct THeldLook {
        QString Nickname;
        QByteArray Key;
    };
    QHash<QString, THeldLook> looks;
    qint64 looksUpTo = 0;
    bool readLooks(QString &error);
};
