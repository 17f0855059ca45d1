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

bool run(QSqlQuery &q, QString &error)
{
    if (q.exec())
        return true;
    error = LeagueSql::Said(q.lastError());
    return false;
}

bool prepare(QSqlQuery &q, const QString &sql, QString &error)
{
    if (q.prepare(sql))
        return true;
    error = LeagueSql::Said(q.lastError());
    return false;
}

// One party to a dispute: the claim the game's row holds (RivalId 0) or a rival claim.
struct TParty {
    qint64 RivalId = 0;
    QString MessageId, Key;
};
}

// The filings of the batch whose game was filed before, by its clicks or its UUID: from a key
// that already claims it a duplicate, from any other key a rival claim that opens a dispute.
bool TLeagueDb::settleClaims(std::vector<TFiling> &batch, const std::vector<size_t> &unfiled, QString &error)
{
    if (unfiled.empty())
        return true;
    QSqlQuery byClicks(*db), byUuid(*db), keys(*db), claim(*db), mail(*db);
    const QString find = QStringLiteral("SELECT g.id, g.game_uuid, g.message_id, p.public_key FROM games g"
                                        " JOIN players p ON p.id = g.player_id WHERE g.");
    if (!prepare(byClicks, find + QStringLiteral("fingerprint = ?"), error)
        || !prepare(byUuid, find + QStringLiteral("game_uuid = ?"), error)
        || !prepare(keys, QStringLiteral("SELECT p.public_key FROM rival_claims r JOIN players p ON p.id = r.player_id"
                                         " WHERE r.game_id = ?"), error)
        || !prepare(claim, QStringLiteral("INSERT INTO rival_claims (game_id, %1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                               .arg(ClaimColumns), error)
        || !prepare(mail, QStringLiteral("UPDATE mails SET outcome = 'disputed', reason = ? WHERE message_id = ?"), error))
        return false;

    struct TGame {
        QString Uuid, MessageId;
        QSet<QString> Keys;  // every key that claims it
    };
    QHash<qint64, TGame> games;
    auto look = [&](QSqlQuery &q, const QString &value, qint64 &id) {
        q.addBindValue(value);
        if (!run(q, error))
            return false;
        id = 0;
        if (q.next()) {
            id = q.value(0).toLongLong();
            if (!games.contains(id))
                games.insert(id, TGame{q.value(1).toString(), q.value(2).toString(), {q.value(3).toString()}});
        }
        q.finish();
        return true;
    };
    std::vector<qint64> opened;
    QSet<qint64> loaded;
    for (const size_t i : unfiled) {
        TFiling &f = batch[i];
        qint64 id = 0;
        if (!look(byClicks, QString::fromLatin1(f.Fingerprint), id))
            return false;
        const bool sameClicks = id != 0;
        if (!sameClicks && !look(byUuid, f.Report->Game.toString(QUuid::WithoutBraces), id))
            return false;
        if (id == 0) {  // cannot be: the row that stopped it is in this transaction's view
            f.Outcome = TOutcome::Duplicate;
            continue;
        }
        TGame &game = games[id];
        if (!loaded.contains(id)) {
            loaded.insert(id);
            keys.addBindValue(id);
            if (!run(keys, error))
                return false;
            while (keys.next())
                game.Keys.insert(keys.value(0).toString());
            keys.finish();
        }
        if (game.Keys.contains(keyOf(f))) {
            f.Outcome = TOutcome::Duplicate;
            continue;
        }
        game.Keys.insert(keyOf(f));
        const TGameRecord &played = f.Report->Played;
        for (const QVariant &value :
             {QVariant(id), QVariant(LeagueSql::MessageKey(f)), QVariant(f.Report->Game.toString(QUuid::WithoutBraces)),
              QVariant(holderOf(f).Id), QVariant(qlonglong(played.Total)), QVariant(played.Levels),
              QVariant(played.FinishedSecs), QVariant(played.OffsetSecs), QVariant(LeagueSql::StagesText(played.Times)),
              QVariant(f.Received), QVariant(QString::fromLatin1(f.Fingerprint)), QVariant(QString::fromUtf8(f.Json))})
            claim.addBindValue(value);
        if (!run(claim, error))
            return false;
        f.Outcome = TOutcome::Disputed;
        f.Reason = (sameClicks ? SameClicks : SameUuid).arg(game.Uuid);
        if (std::find(opened.begin(), opened.end(), id) == opened.end())
            opened.push_back(id);
    }

    // Each disputed game leaves the ranking; every mail that claims it says so.
    QSqlQuery standing(*db), parties(*db);
    if (!prepare(standing, QStringLiteral("UPDATE games SET standing = 'disputed' WHERE id = ?"), error)
        || !prepare(parties, QStringLiteral("UPDATE mails SET outcome = 'disputed', reason = ? WHERE message_id = ?"
                                            " OR message_id IN (SELECT message_id FROM rival_claims WHERE game_id = ?)"), error))
        return false;
    for (const qint64 id : opened) {
        standing.addBindValue(id);
        parties.addBindValue(Claimed.arg(games[id].Uuid));
        parties.addBindValue(games[id].MessageId);
        parties.addBindValue(id);
        if (!run(standing, error) || !run(parties, error))
            return false;
    }
    // A claim filed earlier in this very batch is now disputed too.
    QHash<QString, qint64> holders;
    for (const qint64 id : opened)
        holders.insert(games[id].MessageId, id);
    for (TFiling &f : batch)
        if (f.Outcome == TOutcome::Counted && holders.contains(LeagueSql::MessageKey(f))) {
            f.Outcome = TOutcome::Disputed;
            f.Reason = Claimed.arg(games[holders.value(LeagueSql::MessageKey(f))].Uuid);
        }
    for (const size_t i : unfiled) {
        if (batch[i].Outcome != TOutcome::Disputed)
            continue;
        mail.addBindValue(LeagueSql::Clean(batch[i].Reason, 1000));
        mail.addBindValue(LeagueSql::MessageKey(batch[i]));
        if (!run(mail, error))
            return false;
    }
    return true;
}

bool TLeagueDb::Disputes(std::vector<TDispute> &disputes, QString &error)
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
    if (!q.exec(claims)) {
        error = LeagueSql::Said(q.lastError());
        return false;
    }
    qint64 last = 0;
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        if (disputes.empty() || id != last) {
            disputes.push_back({q.value(1).toString(), q.value(2).toString(), q.value(3).toString(), {}});
            last = id;
        }
        TDisputeClaim c;
        c.Holds = q.value(4).toInt() == 1;
        c.Uuid = q.value(5).toString();
        c.Nickname = q.value(6).toString();
        c.Key = q.value(7).toString();
        c.MessageId = q.value(8).toString();
        c.File = q.value(9).toString();
        c.From = q.value(10).toString();
        c.Received = q.value(11).toLongLong();
        disputes.back().Claims.push_back(std::move(c));
    }
    return true;
}

// The game of a dispute by the UUID of any of its claims; nothing, with the reason, for none.
std::optional<qint64> TLeagueDb::disputedGame(const QString &uuid, QString &error)
{
    QSqlQuery q(*db);
    q.prepare(QStringLiteral("SELECT g.id FROM games g WHERE g.game_uuid = ?"
                             " AND EXISTS (SELECT 1 FROM rival_claims r WHERE r.game_id = g.id)"
                             " UNION SELECT game_id FROM rival_claims WHERE game_uuid = ?"));
    const QString key = QUuid::fromString(uuid).toString(QUuid::WithoutBraces);
    q.addBindValue(key);
    q.addBindValue(key);
    if (!run(q, error))
        return std::nullopt;
    if (!q.next()) {
        error = QStringLiteral("no disputed game has the UUID %1").arg(uuid);
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

bool TLeagueDb::Award(const QString &game, const QString &key, QString &error)
{
    if (key.size() < 8) {
        error = QStringLiteral("give the key whole, or at least its first 8 characters");
        return false;
    }
    return decide(game, key, error);
}

bool TLeagueDb::Dismiss(const QString &game, QString &error)
{
    return decide(game, QString(), error);
}

// Awards the game to the claim under `key`, or dismisses it when `key` is empty, in one
// transaction. The winning claim takes the game's row; the one it held becomes a rival claim.
bool TLeagueDb::decide(const QString &game, const QString &key, QString &error)
{
    if (!begin(error))
        return false;
    auto failed = [&] {
        rollback();
        return false;
    };
    const std::optional<qint64> id = disputedGame(game, error);
    if (!id)
        return failed();
    QSqlQuery q(*db);
    q.prepare(QStringLiteral("SELECT 0, g.message_id, p.public_key, g.game_uuid FROM games g JOIN players p ON p.id = g.player_id"
                             " WHERE g.id = ? UNION ALL SELECT r.id, r.message_id, p.public_key, r.game_uuid FROM rival_claims r"
                             " JOIN players p ON p.id = r.player_id WHERE r.game_id = ?"));
    q.addBindValue(*id);
    q.addBindValue(*id);
    if (!run(q, error))
        return failed();
    std::vector<TParty> parties;
    QString uuid;
    while (q.next()) {
        parties.push_back({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString()});
        if (parties.back().RivalId == 0)
            uuid = q.value(3).toString();
    }
    q.finish();

    const TParty *winner = nullptr;
    if (!key.isEmpty()) {
        for (const TParty &p : parties)
            if (p.Key.startsWith(key)) {
                if (winner && winner->Key != p.Key) {
                    error = QStringLiteral("more than one key of game %1 starts with %2: give more of it").arg(uuid, key);
                    return failed();
                }
                winner = &p;
            }
        if (!winner) {
            error = QStringLiteral("no mail of game %1 came under the key %2").arg(uuid, key);
            return failed();
        }
    }
    if (winner && winner->RivalId != 0) {
        // The winner's claim and the row's trade places: nothing is lost.
        QSqlQuery move(*db);
        move.prepare(QStringLiteral("INSERT INTO rival_claims (game_id, %1) SELECT id, %1 FROM games WHERE id = ?").arg(ClaimColumns));
        move.addBindValue(*id);
        QSqlQuery take(*db);
        take.prepare(QStringLiteral("SELECT %1 FROM rival_claims WHERE id = ?").arg(ClaimColumns));
        take.addBindValue(winner->RivalId);
        if (!run(take, error) || !take.next()) {
            error = error.isEmpty() ? QStringLiteral("the claim vanished") : error;
            return failed();
        }
        std::vector<QVariant> values;
        for (int c = 0; c < 11; ++c)
            values.push_back(take.value(c));
        take.finish();
        QSqlQuery drop(*db);
        drop.prepare(QStringLiteral("DELETE FROM rival_claims WHERE id = ?"));
        drop.addBindValue(winner->RivalId);
        QStringList sets;
        for (const QString &column : ClaimColumns.split(QStringLiteral(", ")))
            sets += column + QStringLiteral(" = ?");
        QSqlQuery row(*db);
        row.prepare(QStringLiteral("UPDATE games SET %1 WHERE id = ?").arg(sets.join(QStringLiteral(", "))));
        for (const QVariant &value : values)
            row.addBindValue(value);
        row.addBindValue(*id);
        if (!run(move, error) || !run(drop, error) || !run(row, error))
            return failed();
        uuid = values[1].toString();
    }
    QSqlQuery standing(*db);
    standing.prepare(QStringLiteral("UPDATE games SET standing = ? WHERE id = ?"));
    standing.addBindValue(winner ? QStringLiteral("counted") : QStringLiteral("dismissed"));
    standing.addBindValue(*id);
    if (!run(standing, error))
        return failed();
    QSqlQuery mail(*db);
    mail.prepare(QStringLiteral("UPDATE mails SET outcome = ?, reason = ? WHERE message_id = ?"));
    for (const TParty &p : parties) {
        const bool wins = winner && p.Key == winner->Key;
        mail.addBindValue(wins ? QStringLiteral("counted") : QStringLiteral("refused"));
        mail.addBindValue(wins ? QStringLiteral("") : (winner ? AwardedElsewhere : Dismissed).arg(uuid));  // never null: NULL breaks NOT NULL
        mail.addBindValue(p.MessageId);
        if (!run(mail, error))
            return failed();
    }
    QSqlQuery commit(*db);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        error = LeagueSql::Said(commit.lastError());
        return failed();
    }
    return true;
}
