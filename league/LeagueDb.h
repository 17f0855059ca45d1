#pragma once
// The league's database through Qt Sql: SQLite (one file) or PostgreSQL, the same schema in
// both, made and upgraded by the program. A game is counted once by its UUID and once by its
// mail's Message-ID: unique keys and INSERT ... ON CONFLICT inside one transaction decide, so
// two ingest processes on one database never both count a game. A refused mail's Message-ID
// claims nothing: a later copy of it that is counted takes its place.
#include "FileResult.h"
#include "Filing.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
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
    // The address read, or what is wrong with it (in the message).
    static std::optional<TDatabaseUrl> Parse(const QString &url, TFileResult &problem);
    // How messages name it: the SQLite file, or USER@HOST/DATABASE.
    QString Shown() const;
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

// Every call that reaches the database answers with a TFileResult: done, or the failure in
// the words the maker reads (the database's own reason among them).
class TLeagueDb {
public:
    static constexpr int SchemaVersion = 3;

    TLeagueDb();
    ~TLeagueDb();
    TLeagueDb(const TLeagueDb &) = delete;
    TLeagueDb &operator=(const TLeagueDb &) = delete;

    // Connects and brings the schema to this program's version.
    TFileResult Open(const TDatabaseUrl &url);
    // Files every mail of the batch in one transaction and sets each one's outcome. A failure
    // files nothing (after a few tries, for a deadlock between two processes).
    TFileResult File(std::vector<TFiling> &batch);

    // The counted games, without their records.
    TFileResult Games(std::vector<TLeagueGame> &games);
    // Each counted game with its signed record (empty for a game filed before records were
    // kept), one at a time, so that a large league's records are never all in memory. The
    // first failure of `take` ends the walk and is the answer.
    TFileResult ForEachRecord(const std::function<TFileResult(const TLeagueGame &, const QByteArray &)> &take);
    TFileResult ShownApart(std::vector<TLeagueMail> &mails);
    // Every game UUID the league heard of that does not count now, with what became of it; a
    // UUID may come more than once, the game's own row first, then its rival claims, then mails.
    TFileResult Uncounted(std::vector<TUuidStanding> &games);
    TFileResult Version(int &version);

    // Recheck: the mails of every counted game, and withdrawing games that no longer pass. A
    // withdrawn game's mail becomes refused with its reason; its game row stays, out of Games().
    TFileResult CountedMails(std::vector<TCountedMail> &mails);
    TFileResult Withdraw(const std::vector<TCountedMail> &mails);

    // Disputes: a game is known by its clicks, so the same clicks (or the same UUID) under a
    // second key count for nobody until the maker decides. `game` is the UUID of any of its
    // mails; `key` the base64 public key of one of them, or the start of it (8 characters or more).
    TFileResult Disputes(std::vector<TDispute> &disputes);
    TFileResult Award(const QString &game, const QString &key);
    TFileResult Dismiss(const QString &game);

private:
    struct TPlayer {
        qint64 Id = 0;
        QByteArray Key;
    };
    struct THeldLook {
        QString Nickname;
        QByteArray Key;
    };
    // The nicknames the batch's mails claim for the first time, and the looks they take.
    struct TClaims {
        QHash<QString, QByteArray> Keys;
        QHash<QString, THeldLook> Looks;
        QStringList Order;
    };

    // The session: connecting, setting it up, and transactions that either commit or leave
    // nothing behind.
    TFileResult connect();
    TFileResult setUp();
    TFileResult begin();
    TFileResult commit();
    void rollback();
    TFileResult transaction(const std::function<TFileResult()> &steps);

    // The schema, made or brought up to this program's version.
    TFileResult migrate();
    TFileResult upgrade(int from);

    template <typename Bind, typename Take>
    TFileResult rows(const QString &sql, const QString &rowSql, const QString &tail, size_t count, Bind &&bind, Take &&take);

    // Filing a batch, step by step (LeagueDb.cpp): read the holders, judge every mail, claim
    // the new nicknames, file the mails, file the games; a game filed before is a duplicate or a
    // dispute (settleClaims, LeagueDisputes.cpp).
    TFileResult fileBatch(std::vector<TFiling> &batch);
    TFileResult readHolders(const std::vector<TFiling> &batch);
    TFileResult readPlayers(const QStringList &nicknames);
    TFileResult readLooks();
    void judge(std::vector<TFiling> &batch, TClaims &claims) const;
    void judgeSigned(TFiling &f, TClaims &claims) const;
    TFileResult claimNicknames(std::vector<TFiling> &batch, const TClaims &claims);
    TFileResult fileMails(std::vector<TFiling> &batch);
    TFileResult fileGames(std::vector<TFiling> &batch);
    TFileResult settleClaims(std::vector<TFiling> &batch, const std::vector<size_t> &unfiled);
    TPlayer holderOf(const TFiling &f) const;

    // The maker's decisions on a dispute (LeagueDisputes.cpp).
    TFileResult disputedGame(const QString &uuid, qint64 &id);
    TFileResult decide(const QString &game, const QString &key);

    QString connection;
    TDatabaseUrl url;
    std::unique_ptr<QSqlDatabase> db;
    QHash<QString, TPlayer> players;  // committed holders: a nickname's key never changes
    QHash<QString, TPlayer> pendingPlayers;  // made in the open transaction
    // Every committed nickname by its look-alike skeleton, read on from the last player seen.
    QHash<QString, THeldLook> looks;
    qint64 looksUpTo = 0;
};
