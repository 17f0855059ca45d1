// One game, one player: a game is known by its clicks as well as by its UUID. The same game
// under a second key is a dispute; it counts for nobody until the maker awards it to one key
// or dismisses it. Every claim stays filed with its mail.
#include "LeagueDb.h"

#include "LeagueSql.h"

#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

namespace {
const QString Claimed = QStringLiteral("game %1 came under more than one key: the league's maker decides");
const QString SameClicks = QStringLiteral("the same clicks as game %1 came under another key");
const QString SameUuid = QStringLiteral("game %1 came under another key");
const QString AwardedElsewhere = QStringLiteral("game %1 was awarded to another key by the league's maker");
const QString Dismissed = QStringLiteral("game %1 was claimed under more than one key and dismissed by the league's maker");

// Every column of a claim, in the order the games and rival_claims tables share.
const QString ClaimColumns = QStringLiteral(
    "message_id, game_uuid, player_id, total, levels, finished_utc, finished_offset, stages, received, fingerprint, record");

QString keyOf(const TFiling &f)
{
    return QString::fromLatin1(f.Report->PublicKey.toBase64());
}

using LeagueSql::Exec;
using LeagueSql::Prepare;

// Prepares each statement in turn; the first failure is the answer.
TFileResult prepareAll(std::initializer_list<std::pair<QSqlQuery *, QString>> statements)
{
    for (const auto &[query, sql] : statements)
        if (const TFileResult done = Prepare(*query, sql); !done.Ok())
            return done;
    return {};
}

// One party to a dispute: the claim the game's row holds (RivalId 0) or a rival claim.
struct TParty {
    qint64 RivalId = 0;
    QString MessageId, Key;
};

// A game filed before that a mail of the batch repeats.
struct TKnownGame {
    QString Uuid, MessageId;
    QSet<QString> Keys;  // every key that claims it
};

// Finds the games the batch repeats and files the rival claims, with statements prepared once
// for the whole batch.
class TClaimSettler {
public:
    explicit TClaimSettler(const QSqlDatabase &db) : byClicks(db), byUuid(db), keys(db), claim(db) {}

    TFileResult Prepare()
    {
        const QString find = QStringLiteral("SELECT g.id, g.game_uuid, g.message_id, p.public_key FROM games g"
                                            " JOIN players p ON p.id = g.player_id WHERE g.");
        return prepareAll({{&byClicks, find + QStringLiteral("fingerprint = ?")},
                           {&byUuid, find + QStringLiteral("game_uuid = ?")},
                           {&keys, QStringLiteral("SELECT p.public_key FROM rival_claims r JOIN players p ON p.id = r.player_id"
                                                  " WHERE r.game_id = ?")},
                           {&claim, QStringLiteral("INSERT INTO rival_claims (game_id, %1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                        .arg(ClaimColumns)}});
    }

    // The game `f` repeats, by its clicks or else by its UUID (0 for none), with every key
    // that claims it in Games.
    TFileResult Find(const TFiling &f, qint64 &id, bool &sameClicks)
    {
        TFileResult done = look(byClicks, QString::fromLatin1(f.Fingerprint), id);
        sameClicks = id != 0;
        if (done.Ok() && !sameClicks)
            done = look(byUuid, f.Report->Game.toString(QUuid::WithoutBraces), id);
        if (!done.Ok() || id == 0 || loaded.contains(id))
            return done;
        loaded.insert(id);
        keys.addBindValue(id);
        done = Exec(keys);
        while (done.Ok() && keys.next())
            Games[id].Keys.insert(keys.value(0).toString());
        keys.finish();
        return done;
    }

    TFileResult FileRival(qint64 id, const TFiling &f, qint64 playerId)
    {
        const TGameRecord &played = f.Report->Played;
        for (const QVariant &value :
             {QVariant(id), QVariant(LeagueSql::MessageKey(f)), QVariant(f.Report->Game.toString(QUuid::WithoutBraces)),
              QVariant(playerId), QVariant(qlonglong(played.Total)), QVariant(played.Levels), QVariant(played.FinishedSecs),
              QVariant(played.OffsetSecs), QVariant(LeagueSql::StagesText(played.Times)), QVariant(f.Received),
              QVariant(QString::fromLatin1(f.Fingerprint)), QVariant(QString::fromUtf8(f.Json))})
            claim.addBindValue(value);
        return Exec(claim);
    }

    QHash<qint64, TKnownGame> Games;

private:
    TFileResult look(QSqlQuery &q, const QString &value, qint64 &id)
    {
        q.addBindValue(value);
        const TFileResult done = Exec(q);
        id = 0;
        if (done.Ok() && q.next()) {
            id = q.value(0).toLongLong();
            if (!Games.contains(id))
                Games.insert(id, TKnownGame{q.value(1).toString(), q.value(2).toString(), {q.value(3).toString()}});
        }
        q.finish();
        return done;
    }

    QSqlQuery byClicks, byUuid, keys, claim;
    QSet<qint64> loaded;
};

// One mail whose game was filed before: a duplicate from a key that claims it, else a rival
// claim that opens (or joins) the game's dispute.
TFileResult settleClaim(TClaimSettler &settler, TFiling &f, qint64 playerId, std::vector<qint64> &opened)
{
    qint64 id = 0;
    bool sameClicks = false;
    if (const TFileResult done = settler.Find(f, id, sameClicks); !done.Ok())
        return done;
    // No game: cannot be, as the row that stopped it is in this transaction's view.
    if (id == 0 || settler.Games[id].Keys.contains(keyOf(f))) {
        f.Outcome = TOutcome::Duplicate;
        return {};
    }
    TKnownGame &game = settler.Games[id];
    game.Keys.insert(keyOf(f));
    if (const TFileResult done = settler.FileRival(id, f, playerId); !done.Ok())
        return done;
    f.Outcome = TOutcome::Disputed;
    f.Reason = (sameClicks ? SameClicks : SameUuid).arg(game.Uuid);
    if (std::find(opened.begin(), opened.end(), id) == opened.end())
        opened.push_back(id);
    return {};
}

// Each disputed game leaves the ranking; every mail that claims it says so.
TFileResult openDisputes(const QSqlDatabase &db, const QHash<qint64, TKnownGame> &games, const std::vector<qint64> &opened)
{
    QSqlQuery standing(db), parties(db);
    TFileResult done =
        prepareAll({{&standing, QStringLiteral("UPDATE games SET standing = 'disputed' WHERE id = ?")},
                    {&parties, QStringLiteral("UPDATE mails SET outcome = 'disputed', reason = ? WHERE message_id = ?"
                                              " OR message_id IN (SELECT message_id FROM rival_claims WHERE game_id = ?)")}});
    for (auto id = opened.cbegin(); done.Ok() && id != opened.cend(); ++id) {
        standing.addBindValue(*id);
        parties.addBindValue(Claimed.arg(games[*id].Uuid));
        parties.addBindValue(games[*id].MessageId);
        parties.addBindValue(*id);
        done = Exec(standing);
        if (done.Ok())
            done = Exec(parties);
    }
    return done;
}

// A claim filed earlier in this very batch whose game is now disputed is disputed too.
void disputeHolders(std::vector<TFiling> &batch, const QHash<qint64, TKnownGame> &games, const std::vector<qint64> &opened)
{
    QHash<QString, qint64> holders;
    for (const qint64 id : opened)
        holders.insert(games[id].MessageId, id);
    for (TFiling &f : batch)
        if (f.Outcome == TOutcome::Counted && holders.contains(LeagueSql::MessageKey(f))) {
            f.Outcome = TOutcome::Disputed;
            f.Reason = Claimed.arg(games[holders.value(LeagueSql::MessageKey(f))].Uuid);
        }
}

// The disputed mails of the batch keep their reason in the mails table.
TFileResult markDisputed(const QSqlDatabase &db, const std::vector<TFiling> &batch, const std::vector<size_t> &unfiled)
{
    QSqlQuery mail(db);
    TFileResult done = Prepare(mail, QStringLiteral("UPDATE mails SET outcome = 'disputed', reason = ? WHERE message_id = ?"));
    for (auto i = unfiled.cbegin(); done.Ok() && i != unfiled.cend(); ++i) {
        if (batch[*i].Outcome != TOutcome::Disputed)
            continue;
        mail.addBindValue(LeagueSql::Clean(batch[*i].Reason, 1000));
        mail.addBindValue(LeagueSql::MessageKey(batch[*i]));
        done = Exec(mail);
    }
    return done;
}
}

// The filings of the batch whose game was filed before, by its clicks or its UUID: from a key
// that already claims it a duplicate, from any other key a rival claim that opens a dispute.
TFileResult TLeagueDb::settleClaims(std::vector<TFiling> &batch, const std::vector<size_t> &unfiled)
{
    if (unfiled.empty())
        return {};
    TClaimSettler settler(*db);
    TFileResult done = settler.Prepare();
    std::vector<qint64> opened;
    for (auto i = unfiled.cbegin(); done.Ok() && i != unfiled.cend(); ++i)
        done = settleClaim(settler, batch[*i], holderOf(batch[*i]).Id, opened);
    if (done.Ok())
        done = openDisputes(*db, settler.Games, opened);
    if (!done.Ok())
        return done;
    disputeHolders(batch, settler.Games, opened);
    return markDisputed(*db, batch, unfiled);
}

namespace {
TDisputeClaim claimOf(const QSqlQuery &q)
{
    TDisputeClaim c;
    c.Holds = q.value(4).toInt() == 1;
    c.Uuid = q.value(5).toString();
    c.Nickname = q.value(6).toString();
    c.Key = q.value(7).toString();
    c.MessageId = q.value(8).toString();
    c.File = q.value(9).toString();
    c.From = q.value(10).toString();
    c.Received = q.value(11).toLongLong();
    return c;
}
}

TFileResult TLeagueDb::Disputes(std::vector<TDispute> &disputes)
{
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    // The game's own claim first, then its rivals in the order they came.
    const QString claims = QStringLiteral(
        "SELECT g.id, g.game_uuid, g.fingerprint, g.standing, 1, g.game_uuid, p.nickname, p.public_key, g.message_id,"
        " m.file, m.sender, g.received, 0 FROM games g JOIN players p ON p.id = g.player_id"
        " LEFT JOIN mails m ON m.message_id = g.message_id"
        " WHERE EXISTS (SELECT 1 FROM rival_claims x WHERE x.game_id = g.id)"
        " UNION ALL SELECT g.id, g.game_uuid, g.fingerprint, g.standing, 0, r.game_uuid, p.nickname, p.public_key,"
        " r.message_id, m.file, m.sender, r.received, r.id FROM rival_claims r JOIN games g ON g.id = r.game_id"
        " JOIN players p ON p.id = r.player_id LEFT JOIN mails m ON m.message_id = r.message_id"
        " ORDER BY 1, 5 DESC, 13");
    const TFileResult done = Exec(q, claims);
    qint64 last = 0;
    while (done.Ok() && q.next()) {
        const qint64 id = q.value(0).toLongLong();
        if (disputes.empty() || id != last) {
            disputes.push_back({q.value(1).toString(), q.value(2).toString(), q.value(3).toString(), {}});
            last = id;
        }
        disputes.back().Claims.push_back(claimOf(q));
    }
    return done;
}

// The game of a dispute by the UUID of any of its claims; a failure naming the UUID for none.
TFileResult TLeagueDb::disputedGame(const QString &uuid, qint64 &id)
{
    QSqlQuery q(*db);
    TFileResult done = Prepare(q, QStringLiteral("SELECT g.id FROM games g WHERE g.game_uuid = ?"
                                                 " AND EXISTS (SELECT 1 FROM rival_claims r WHERE r.game_id = g.id)"
                                                 " UNION SELECT game_id FROM rival_claims WHERE game_uuid = ?"));
    const QString key = QUuid::fromString(uuid).toString(QUuid::WithoutBraces);
    q.addBindValue(key);
    q.addBindValue(key);
    if (done.Ok())
        done = Exec(q);
    if (!done.Ok())
        return done;
    if (!q.next())
        return TFileProblem{{}, QStringLiteral("no disputed game has the UUID %1").arg(uuid), {}};
    id = q.value(0).toLongLong();
    return {};
}

TFileResult TLeagueDb::Award(const QString &game, const QString &key)
{
    if (key.size() < 8)
        return TFileProblem{{}, QStringLiteral("give the key whole, or at least its first 8 characters"), {}};
    return decide(game, key);
}

TFileResult TLeagueDb::Dismiss(const QString &game)
{
    return decide(game, QString());
}

namespace {
// Every claim of game `id`, the row's own first; `uuid` the UUID the row holds.
TFileResult readParties(const QSqlDatabase &db, qint64 id, std::vector<TParty> &parties, QString &uuid)
{
    QSqlQuery q(db);
    TFileResult done =
        Prepare(q, QStringLiteral("SELECT 0, g.message_id, p.public_key, g.game_uuid FROM games g JOIN players p ON p.id = g.player_id"
                                  " WHERE g.id = ? UNION ALL SELECT r.id, r.message_id, p.public_key, r.game_uuid FROM rival_claims r"
                                  " JOIN players p ON p.id = r.player_id WHERE r.game_id = ?"));
    q.addBindValue(id);
    q.addBindValue(id);
    if (done.Ok())
        done = Exec(q);
    while (done.Ok() && q.next()) {
        parties.push_back({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString()});
        if (parties.back().RivalId == 0)
            uuid = q.value(3).toString();
    }
    return done;
}

// The party whose key is `key` or starts with it; refused when none or more than one key fits.
TFileResult pickWinner(const std::vector<TParty> &parties, const QString &key, const QString &uuid, const TParty *&winner)
{
    for (const TParty &p : parties)
        if (p.Key.startsWith(key)) {
            if (winner && winner->Key != p.Key)
                return TFileProblem{{}, QStringLiteral("more than one key of game %1 starts with %2: give more of it").arg(uuid, key), {}};
            winner = &p;
        }
    if (!winner)
        return TFileProblem{{}, QStringLiteral("no mail of game %1 came under the key %2").arg(uuid, key), {}};
    return {};
}

// The winner's rival claim and the game's row trade places: nothing is lost. `uuid` becomes
// the UUID of the claim that now holds the row.
TFileResult tradePlaces(const QSqlDatabase &db, qint64 id, qint64 rivalId, QString &uuid)
{
    QSqlQuery move(db), take(db), drop(db), row(db);
    QStringList sets;
    for (const QString &column : ClaimColumns.split(QStringLiteral(", ")))
        sets += column + QStringLiteral(" = ?");
    TFileResult done = prepareAll(
        {{&move, QStringLiteral("INSERT INTO rival_claims (game_id, %1) SELECT id, %1 FROM games WHERE id = ?").arg(ClaimColumns)},
         {&take, QStringLiteral("SELECT %1 FROM rival_claims WHERE id = ?").arg(ClaimColumns)},
         {&drop, QStringLiteral("DELETE FROM rival_claims WHERE id = ?")},
         {&row, QStringLiteral("UPDATE games SET %1 WHERE id = ?").arg(sets.join(QStringLiteral(", ")))}});
    take.addBindValue(rivalId);
    if (done.Ok())
        done = Exec(take);
    if (done.Ok() && !take.next())
        done = TFileProblem{{}, QStringLiteral("the claim vanished"), {}};
    if (!done.Ok())
        return done;
    for (int c = 0; c < 11; ++c)
        row.addBindValue(take.value(c));
    row.addBindValue(id);
    uuid = take.value(1).toString();
    take.finish();
    move.addBindValue(id);
    drop.addBindValue(rivalId);
    for (QSqlQuery *step : {&move, &drop, &row})
        if (done = Exec(*step); !done.Ok())
            break;
    return done;
}

// The game's standing, and each party's mail: counted for the winner, refused for the others.
TFileResult recordDecision(const QSqlDatabase &db, qint64 id, const TParty *winner, const std::vector<TParty> &parties,
                           const QString &uuid)
{
    QSqlQuery standing(db), mail(db);
    TFileResult done = prepareAll({{&standing, QStringLiteral("UPDATE games SET standing = ? WHERE id = ?")},
                                   {&mail, QStringLiteral("UPDATE mails SET outcome = ?, reason = ? WHERE message_id = ?")}});
    standing.addBindValue(winner ? QStringLiteral("counted") : QStringLiteral("dismissed"));
    standing.addBindValue(id);
    if (done.Ok())
        done = Exec(standing);
    for (auto p = parties.cbegin(); done.Ok() && p != parties.cend(); ++p) {
        const bool wins = winner && p->Key == winner->Key;
        mail.addBindValue(wins ? QStringLiteral("counted") : QStringLiteral("refused"));
        mail.addBindValue(wins ? QStringLiteral("") : (winner ? AwardedElsewhere : Dismissed).arg(uuid));  // never null: NULL breaks NOT NULL
        mail.addBindValue(p->MessageId);
        done = Exec(mail);
    }
    return done;
}
}

// Awards the game to the claim under `key`, or dismisses it when `key` is empty, in one
// transaction. The winning claim takes the game's row; the one it held becomes a rival claim.
TFileResult TLeagueDb::decide(const QString &game, const QString &key)
{
    return transaction([&]() -> TFileResult {
        qint64 id = 0;
        std::vector<TParty> parties;
        QString uuid;
        const TParty *winner = nullptr;
        TFileResult done = disputedGame(game, id);
        if (done.Ok())
            done = readParties(*db, id, parties, uuid);
        if (done.Ok() && !key.isEmpty())
            done = pickWinner(parties, key, uuid, winner);
        if (done.Ok() && winner && winner->RivalId != 0)
            done = tradePlaces(*db, id, winner->RivalId, uuid);
        if (done.Ok())
            done = recordDecision(*db, id, winner, parties, uuid);
        return done;
    });
}
