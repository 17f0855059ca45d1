#include "LeagueDb.h"

#include "Nickname.h"
#include "LeagueSql.h"

#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <numeric>

const QString NicknameHeld = QStringLiteral("nickname held by another player");

namespace {
constexpr int Attempts = 5;

// Text from a mail as the database keeps it: no NUL or other control character (PostgreSQL
// refuses NUL in text), and bounded.
QString clean(const QString &text, int max = 400)
{
    QString out = QStringLiteral("");  // never null: a null text would be bound as NULL
    out.reserve(std::min<qsizetype>(text.size(), max));
    for (const QChar c : text) {
        if (out.size() >= max)
            break;
        out += c.unicode() < 32 || c.unicode() == 127 ? QChar(u' ') : c;
    }
    return out;
}

QString stagesText(const std::array<int32_t, 24> &times)
{
    QStringList parts;
    for (const int32_t t : times)
        parts += QString::number(t);
    return parts.join(u',');
}

std::array<int32_t, 24> stagesOf(const QString &text)
{
    std::array<int32_t, 24> times;
    times.fill(-1);
    const QStringList parts = text.split(u',');
    for (int i = 0; i < 24 && i < parts.size(); ++i)
        times[size_t(i)] = parts[i].toInt();
    return times;
}

QString messageKey(const TFiling &f)
{
    return clean(QString::fromLatin1(f.MessageId), 998);
}

// What the database said: the driver's words and the server's, never an empty reason (a lost
// connection leaves Qt's own text empty).
QString said(const QSqlError &error)
{
    QStringList parts;
    for (const QString &text : {error.driverText().trimmed(), error.databaseText().trimmed()})
        if (!text.isEmpty() && !parts.contains(text))
            parts += text;
    if (!error.nativeErrorCode().isEmpty())
        parts += QStringLiteral("(code %1)").arg(error.nativeErrorCode());
    if (parts.isEmpty())
        return QStringLiteral("the database gave no reason (is its server running?)");
    QString text = parts.join(QStringLiteral(": "));
    text.replace(u'\n', u' ');
    return text;
}

QString percentDecoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}
}

// A nickname is kept in its normal form; the record allows no control character in it.
static QString nicknameOf(const TFiling &f)
{
    return clean(NormalNickname(f.Report->Nickname), 4 * MaxNicknameLength);
}

namespace LeagueSql {
QString Clean(const QString &text, int max)
{
    return clean(text, max);
}

QString MessageKey(const TFiling &f)
{
    return messageKey(f);
}

QString StagesText(const std::array<int32_t, 24> &times)
{
    return stagesText(times);
}

QString Said(const QSqlError &error)
{
    return said(error);
}
}

std::optional<TDatabaseUrl> TDatabaseUrl::Parse(const QString &text, QString &error)
{
    TDatabaseUrl url;
    if (text.startsWith(QLatin1String("sqlite:"))) {
        url.Kind = TKind::Sqlite;
        url.Path = text.mid(7);
        if (url.Path.startsWith(QLatin1String("//")))
            url.Path = url.Path.mid(2);
        if (url.Path.isEmpty()) {
            error = QStringLiteral("\"%1\" names no database file").arg(text);
            return std::nullopt;
        }
        return url;
    }
    QString rest;
    for (const QString &scheme : {QStringLiteral("postgresql://"), QStringLiteral("postgres://")})
        if (text.startsWith(scheme))
            rest = text.mid(scheme.size());
    if (rest.isEmpty()) {
        error = QStringLiteral("\"%1\" is no database address: use sqlite:PATH or postgresql://USER@HOST/DATABASE").arg(text);
        return std::nullopt;
    }
    url.Kind = TKind::Postgresql;
    QString query;
    if (const qsizetype q = rest.indexOf(u'?'); q >= 0) {
        query = rest.mid(q + 1);
        rest.truncate(q);
    }
    const qsizetype slash = rest.indexOf(u'/');
    QString authority = slash < 0 ? rest : rest.left(slash);
    url.Database = percentDecoded(slash < 0 ? QString() : rest.mid(slash + 1));
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        const QString userInfo = authority.left(at);
        authority = authority.mid(at + 1);
        const qsizetype colon = userInfo.indexOf(u':');
        url.User = percentDecoded(colon < 0 ? userInfo : userInfo.left(colon));
        if (colon >= 0)
            url.Password = percentDecoded(userInfo.mid(colon + 1));
    }
    QString port;
    if (authority.startsWith(u'[')) {  // [IPv6]:port
        const qsizetype close = authority.indexOf(u']');
        url.Host = authority.mid(1, close - 1);
        if (close >= 0 && authority.mid(close + 1).startsWith(u':'))
            port = authority.mid(close + 2);
    } else {
        const qsizetype colon = authority.lastIndexOf(u':');
        url.Host = percentDecoded(colon < 0 ? authority : authority.left(colon));
        if (colon >= 0)
            port = authority.mid(colon + 1);
    }
    const QUrlQuery parameters(query);
    for (const auto &[key, value] : parameters.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("host"))
            url.Host = value;
        else if (key == QLatin1String("port"))
            port = value;
        else if (key == QLatin1String("user"))
            url.User = value;
        else if (key == QLatin1String("dbname"))
            url.Database = value;
        else {
            error = QStringLiteral("\"%1\": unknown parameter \"%2\"").arg(text, key);
            return std::nullopt;
        }
    }
    if (!port.isEmpty()) {
        bool ok = false;
        url.Port = port.toInt(&ok);
        if (!ok || url.Port <= 0 || url.Port > 65535) {
            error = QStringLiteral("\"%1\": the port is not a number from 1 to 65535").arg(text);
            return std::nullopt;
        }
    }
    if (url.Database.isEmpty()) {
        error = QStringLiteral("\"%1\" names no database").arg(text);
        return std::nullopt;
    }
    return url;
}

TLeagueDb::TLeagueDb()
{
    static std::atomic<int> count{0};
    connection = QStringLiteral("league-%1").arg(++count);
}

TLeagueDb::~TLeagueDb()
{
    if (db) {
        db->close();
        db.reset();
        QSqlDatabase::removeDatabase(connection);
    }
}

bool TLeagueDb::Open(const TDatabaseUrl &where, QString &error)
{
    url = where;
    const bool sqlite = url.Kind == TDatabaseUrl::TKind::Sqlite;
    const QString driver = sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        error = QStringLiteral("Qt's %1 database driver is not installed (Debian package %2)")
                    .arg(driver, sqlite ? QStringLiteral("libqt6sql6-sqlite") : QStringLiteral("libqt6sql6-psql"));
        return false;
    }
    db = std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase(driver, connection));
    if (sqlite) {
        db->setDatabaseName(url.Path);
        // Another ingest may hold the write lock for one batch: wait for it rather than fail.
        db->setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=120000"));
    } else {
        db->setDatabaseName(url.Database);
        db->setUserName(url.User);
        db->setPassword(url.Password);
        db->setHostName(url.Host);
        if (url.Port > 0)
            db->setPort(url.Port);
        db->setConnectOptions(QStringLiteral("connect_timeout=15;application_name=tazmo-league"));
    }
    if (!db->open()) {
        error = QStringLiteral("cannot open the database %1: %2")
                    .arg(sqlite ? url.Path : url.User + u'@' + (url.Host.isEmpty() ? QStringLiteral("(local)") : url.Host) + u'/' + url.Database,
                         said(db->lastError()));
        return false;
    }
    if (sqlite) {
        QSqlQuery pragma(*db);
        // A large page cache: the unique keys are random (UUIDs, Message-IDs), so every insert
        // touches pages all over their indexes.
        for (const char *statement : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                                      "PRAGMA cache_size=-131072"})
            if (!pragma.exec(QString::fromLatin1(statement))) {
                error = QStringLiteral("cannot set up the database %1: %2").arg(url.Path, said(pragma.lastError()));
                return false;
            }
    }
    if (!sqlite) {
        QSqlQuery quiet(*db);
        quiet.exec(QStringLiteral("SET client_min_messages TO WARNING"));  // no NOTICE lines in a cron mail
    }
    return migrate(error);
}

bool TLeagueDb::exec(QSqlQuery &query, QString &error)
{
    if (query.exec())
        return true;
    error = said(query.lastError());
    return false;
}

bool TLeagueDb::begin(QString &error)
{
    // A connection the server dropped (a restart, a stop) leaves no reason of its own: it is
    // opened again, and when that fails, the reason is the server's.
    if (!db->isOpen()) {
        if (!db->open()) {
            error = QStringLiteral("the connection to the database was lost and cannot be opened again: ") + said(db->lastError());
            return false;
        }
        if (url.Kind == TDatabaseUrl::TKind::Postgresql)
            QSqlQuery(*db).exec(QStringLiteral("SET client_min_messages TO WARNING"));
    }
    QSqlQuery q(*db);
    // SQLite: take the write lock now, so that a reader never has to upgrade and fail.
    if (q.exec(url.Kind == TDatabaseUrl::TKind::Sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return true;
    error = said(q.lastError());
    return false;
}

void TLeagueDb::rollback()
{
    QSqlQuery q(*db);
    q.exec(QStringLiteral("ROLLBACK"));
    pendingPlayers.clear();
}

int TLeagueDb::Version(QString &error)
{
    QSqlQuery q(*db);
    if (!q.exec(QStringLiteral("SELECT version FROM league_schema"))) {
        error = said(q.lastError());
        return -1;
    }
    return q.next() ? q.value(0).toInt() : 0;
}

bool TLeagueDb::migrate(QString &error)
{
    const bool sqlite = url.Kind == TDatabaseUrl::TKind::Sqlite;
    const QString id = sqlite ? QStringLiteral("INTEGER PRIMARY KEY") : QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    // Each step takes the schema from the version before it to its own number.
    const std::vector<QStringList> steps = {
        {
            "CREATE TABLE players (id " + id + ", nickname TEXT NOT NULL UNIQUE, public_key TEXT NOT NULL,"
            " first_seen BIGINT NOT NULL)",
            "CREATE TABLE mails (id " + id + ", message_id TEXT NOT NULL UNIQUE, outcome TEXT NOT NULL,"
            " reason TEXT NOT NULL, file TEXT NOT NULL, sender TEXT NOT NULL, subject TEXT NOT NULL,"
            " first_line TEXT NOT NULL, nickname TEXT, total BIGINT, received BIGINT NOT NULL)",
            "CREATE TABLE games (id " + id + ", game_uuid TEXT NOT NULL UNIQUE, message_id TEXT NOT NULL UNIQUE,"
            " player_id BIGINT NOT NULL REFERENCES players (id), total BIGINT NOT NULL, levels INTEGER NOT NULL,"
            " finished_utc BIGINT NOT NULL, finished_offset INTEGER NOT NULL, stages TEXT NOT NULL,"
            " received BIGINT NOT NULL)",
            QStringLiteral("CREATE INDEX games_player ON games (player_id)"),
            QStringLiteral("CREATE INDEX mails_outcome ON mails (outcome)"),
        },
        {
            // A game is known by its clicks too; its signed record is kept as the evidence its
            // page shows. Games filed before have neither (NULL: unique indexes let NULLs be).
            QStringLiteral("ALTER TABLE games ADD COLUMN fingerprint TEXT"),
            QStringLiteral("ALTER TABLE games ADD COLUMN record TEXT"),
            QStringLiteral("ALTER TABLE games ADD COLUMN standing TEXT NOT NULL DEFAULT 'counted'"),
            QStringLiteral("CREATE UNIQUE INDEX games_fingerprint ON games (fingerprint)"),
            // The other mails that claim a game under another key: a dispute.
            "CREATE TABLE rival_claims (id " + id + ", game_id BIGINT NOT NULL REFERENCES games (id),"
            " message_id TEXT NOT NULL UNIQUE, game_uuid TEXT NOT NULL, player_id BIGINT NOT NULL REFERENCES players (id),"
            " total BIGINT NOT NULL, levels INTEGER NOT NULL, finished_utc BIGINT NOT NULL,"
            " finished_offset INTEGER NOT NULL, stages TEXT NOT NULL, received BIGINT NOT NULL, fingerprint TEXT,"
            " record TEXT)",
            QStringLiteral("CREATE INDEX rival_claims_game ON rival_claims (game_id)"),
        },
        {
            // A mail's game by its UUID once its record verified, so that the game that sent it
            // can look up what became of it. Mails filed before have none.
            QStringLiteral("ALTER TABLE mails ADD COLUMN game_uuid TEXT"),
            QStringLiteral("CREATE INDEX mails_game ON mails (game_uuid)"),
        },
    };
    static_assert(SchemaVersion == 3, "one step per version");

    if (!begin(error)) {
        error = QStringLiteral("cannot open a transaction: ") + error;
        return false;
    }
    QSqlQuery q(*db);
    // Two first runs at once: the second waits here until the first has made the tables.
    if (!sqlite && !q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7316402)"))) {
        error = said(q.lastError());
        rollback();
        return false;
    }
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS league_schema (version INTEGER NOT NULL)"))) {
        error = QStringLiteral("cannot make the schema table: ") + said(q.lastError());
        rollback();
        return false;
    }
    int version = Version(error);
    if (version < 0) {
        rollback();
        return false;
    }
    if (version > SchemaVersion) {
        rollback();
        error = QStringLiteral("the database has schema version %1, made by a newer tazmo-league; this one knows up to %2")
                    .arg(version)
                    .arg(SchemaVersion);
        return false;
    }
    const bool fresh = version == 0;
    for (; version < SchemaVersion; ++version)
        for (const QString &statement : steps[size_t(version)])
            if (!q.exec(statement)) {
                error = QStringLiteral("cannot bring the schema to version %1: %2").arg(version + 1).arg(said(q.lastError()));
                rollback();
                return false;
            }
    const QString record = fresh ? QStringLiteral("INSERT INTO league_schema (version) VALUES (%1)")
                                 : QStringLiteral("UPDATE league_schema SET version = %1");
    if (!q.exec(record.arg(SchemaVersion)) || !q.exec(QStringLiteral("COMMIT"))) {
        error = QStringLiteral("cannot record the schema version: ") + said(q.lastError());
        rollback();
        return false;
    }
    return true;
}

// Runs `sql` with `rowSql` repeated once per row ("(?, ?), (?, ?) ..."), binding what `bind` adds
// for each row; hands every returned row to `take`.
template <typename Bind, typename Take>
bool TLeagueDb::rows(const QString &sql, const QString &rowSql, const QString &tail, size_t count, Bind &&bind,
                     Take &&take, QString &error)
{
    // Qt's SQLite driver looks each parameter's name up in a list, which costs the square of
    // their number: its statements stay short. PostgreSQL takes up to 65,535 parameters.
    const size_t parameters = size_t(std::max<qsizetype>(1, rowSql.count(u'?')));
    const size_t Chunk = std::max<size_t>(1, (url.Kind == TDatabaseUrl::TKind::Sqlite ? 100 : 20000) / parameters);
    for (size_t from = 0; from < count; from += Chunk) {
        const size_t to = std::min(count, from + Chunk);
        QStringList values;
        for (size_t i = from; i < to; ++i)
            values += rowSql;
        QSqlQuery q(*db);
        q.setForwardOnly(true);
        if (!q.prepare(sql + values.join(QStringLiteral(", ")) + tail)) {
            error = said(q.lastError());
            return false;
        }
        for (size_t i = from; i < to; ++i)
            bind(q, i);
        if (!exec(q, error))
            return false;
        while (q.next())
            take(q);
    }
    return true;
}

bool TLeagueDb::fileBatch(std::vector<TFiling> &batch, QString &error)
{
    if (!begin(error))
        return false;
    auto failed = [&] {
        rollback();
        return false;
    };

    // The holders of the batch's nicknames that are not known yet: committed rows, so they
    // hold for good.
    QStringList unknown;
    for (const TFiling &f : batch)
        if (f.Kind == TScoreMail::TKind::Signed && !players.contains(nicknameOf(f)) && !unknown.contains(nicknameOf(f)))
            unknown += nicknameOf(f);
    auto lookUp = [&](const QStringList &nicknames) {
        return rows(QStringLiteral("SELECT id, nickname, public_key FROM players WHERE nickname IN ("), QStringLiteral("?"),
                    QStringLiteral(")"), size_t(nicknames.size()),
                    [&](QSqlQuery &q, size_t i) { q.addBindValue(nicknames[qsizetype(i)]); },
                    [&](QSqlQuery &q) {
                        players.insert(q.value(1).toString(), TPlayer{q.value(0).toLongLong(), q.value(2).toByteArray()});
                    },
                    error);
    };
    if (!lookUp(unknown) || !readLooks(error))
        return failed();

    // Each mail's outcome, in order: the first of the batch to pass every check claims a nickname
    // nobody holds and that looks like none held by another key.
    QHash<QString, QByteArray> claims;
    QHash<QString, THeldLook> claimedLooks;
    QStringList claimOrder;
    for (TFiling &f : batch) {
        f.Reason.clear();
        switch (f.Kind) {
        case TScoreMail::TKind::Refused:
            f.Outcome = TOutcome::Refused;
            f.Reason = f.Refusal;
            break;
        case TScoreMail::TKind::TextOnly:
            f.Outcome = TOutcome::Unverified;
            break;
        case TScoreMail::TKind::Signed: {
            const QString nickname = nicknameOf(f);
            const QByteArray key = f.Report->PublicKey.toBase64();
            const auto held = players.constFind(nickname);
            const QByteArray holder = held != players.cend() ? held->Key : claims.value(nickname);
            const QString skeleton = NicknameSkeleton(nickname);
            const THeldLook look = looks.contains(skeleton) ? looks.value(skeleton) : claimedLooks.value(skeleton);
            if (const auto problem = NicknameProblem(nickname)) {
                f.Outcome = TOutcome::Refused;
                f.Reason = QStringLiteral("nickname not accepted: ") + *problem;
            } else if (!holder.isEmpty() && holder != key) {
                f.Outcome = TOutcome::Refused;
                f.Reason = NicknameHeld;
            } else if (holder.isEmpty() && !look.Key.isEmpty() && look.Key != key) {
                f.Outcome = TOutcome::Refused;
                f.Reason = QStringLiteral("nickname looks like \"%1\", held by another player").arg(look.Nickname);
            } else if (!f.LaterRefusal.isEmpty()) {
                f.Outcome = TOutcome::Refused;
                f.Reason = f.LaterRefusal;
            } else {
                f.Outcome = TOutcome::Counted;
                if (holder.isEmpty()) {
                    claims.insert(nickname, key);
                    claimOrder += nickname;
                    if (!claimedLooks.contains(skeleton))
                        claimedLooks.insert(skeleton, THeldLook{nickname, key});
                }
            }
            break;
        }
        }
    }

    // Every table's rows go in key order, so that two processes never wait on each other in a
    // circle.
    const qint64 now = batch.empty() ? 0 : batch.front().Received;
    std::sort(claimOrder.begin(), claimOrder.end());
    QSet<QString> claimed;
    if (!rows(QStringLiteral("INSERT INTO players (nickname, public_key, first_seen) VALUES "), QStringLiteral("(?, ?, ?)"),
              QStringLiteral(" ON CONFLICT DO NOTHING RETURNING id, nickname"), size_t(claimOrder.size()),
              [&](QSqlQuery &q, size_t i) {
                  q.addBindValue(claimOrder[qsizetype(i)]);
                  q.addBindValue(QString::fromLatin1(claims.value(claimOrder[qsizetype(i)])));
                  q.addBindValue(now);
              },
              [&](QSqlQuery &q) {
                  const QString nickname = q.value(1).toString();
                  claimed.insert(nickname);
                  pendingPlayers.insert(nickname, TPlayer{q.value(0).toLongLong(), claims.value(nickname)});
              },
              error))
        return failed();
    // Another process took some of them a moment ago: theirs hold.
    QStringList lost;
    for (const QString &nickname : claimOrder)
        if (!claimed.contains(nickname))
            lost += nickname;
    if (!lookUp(lost))
        return failed();
    for (TFiling &f : batch)
        if (f.Outcome == TOutcome::Counted && holderOf(f).Key != f.Report->PublicKey.toBase64()) {
            f.Outcome = TOutcome::Refused;
            f.Reason = NicknameHeld;
        }

    // Every mail by its Message-ID: a copy of a mail shown before is a duplicate. A refused mail
    // claims nothing: the whole copy that follows it takes its row and is counted; so does a
    // counted copy after an unverified one (a relay that dropped the attachments). Of the
    // batch's copies, the one that ranks highest, and of those the first, is filed.
    auto rank = [](TOutcome outcome) { return outcome == TOutcome::Counted ? 2 : outcome == TOutcome::Unverified ? 1 : 0; };
    std::vector<QString> keys;
    keys.reserve(batch.size());
    for (const TFiling &f : batch)
        keys.push_back(messageKey(f));
    std::vector<size_t> order(batch.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (keys[a] != keys[b])
            return keys[a] < keys[b];
        return rank(batch[a].Outcome) > rank(batch[b].Outcome);
    });
    std::vector<size_t> filed;
    for (size_t i = 0; i < order.size(); ++i) {
        TFiling &f = batch[order[i]];
        if (i == 0 || keys[order[i]] != keys[order[i - 1]]) {
            filed.push_back(order[i]);
        } else if (f.Outcome != TOutcome::Refused) {
            f.Outcome = TOutcome::Duplicate;
            f.Reason.clear();
        }
    }
    QSet<QString> inserted;
    if (!rows(QStringLiteral("INSERT INTO mails (message_id, outcome, reason, file, sender, subject, first_line, nickname,"
                             " total, received, game_uuid) VALUES "),
              QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              QStringLiteral(" ON CONFLICT (message_id) DO UPDATE SET outcome = excluded.outcome, reason = excluded.reason,"
                             " file = excluded.file, sender = excluded.sender, subject = excluded.subject,"
                             " first_line = excluded.first_line, nickname = excluded.nickname, total = excluded.total,"
                             " received = excluded.received, game_uuid = excluded.game_uuid"
                             " WHERE (mails.outcome = 'refused' AND excluded.outcome <> 'refused')"
                             " OR (mails.outcome = 'unverified' AND excluded.outcome = 'counted')"
                             " RETURNING message_id"),
              filed.size(),
              [&](QSqlQuery &q, size_t i) {
                  const TFiling &f = batch[filed[i]];
                  q.addBindValue(keys[filed[i]]);
                  q.addBindValue(OutcomeName(f.Outcome));
                  q.addBindValue(clean(f.Reason, 1000));
                  q.addBindValue(clean(f.File));
                  q.addBindValue(clean(f.From));
                  q.addBindValue(clean(f.Subject));
                  q.addBindValue(clean(f.FirstLine));
                  q.addBindValue(f.TextTotal ? QVariant(clean(f.TextNickname, 4 * MaxNicknameLength)) : QVariant(QMetaType(QMetaType::QString)));
                  q.addBindValue(f.TextTotal ? QVariant(qlonglong(*f.TextTotal)) : QVariant(QMetaType(QMetaType::LongLong)));
                  q.addBindValue(f.Received);
                  q.addBindValue(f.Report ? QVariant(f.Report->Game.toString(QUuid::WithoutBraces)) : QVariant(QMetaType(QMetaType::QString)));
              },
              [&](QSqlQuery &q) { inserted.insert(q.value(0).toString()); }, error))
        return failed();
    // A copy whose Message-ID a shown mail holds is a duplicate; a refused one stays refused.
    for (const size_t i : filed) {
        TFiling &f = batch[i];
        if (!inserted.remove(keys[i]) && f.Outcome != TOutcome::Refused) {
            f.Outcome = TOutcome::Duplicate;
            f.Reason.clear();
        }
    }

    if (!fileGames(batch, error))
        return failed();

    QSqlQuery commit(*db);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        error = said(commit.lastError());
        return failed();
    }
    for (auto it = pendingPlayers.cbegin(); it != pendingPlayers.cend(); ++it)
        players.insert(it.key(), it.value());
    pendingPlayers.clear();
    return true;
}

TLeagueDb::TPlayer TLeagueDb::holderOf(const TFiling &f) const
{
    const QString nickname = nicknameOf(f);
    const auto pending = pendingPlayers.constFind(nickname);
    return pending != pendingPlayers.cend() ? *pending : players.value(nickname);
}

// Every counted game by its UUID and by its clicks: one filed before, from another mail, is a
// duplicate when it came under the same key and a dispute when under another (settleClaims).
bool TLeagueDb::fileGames(std::vector<TFiling> &batch, QString &error)
{
    auto uuidOf = [](const TFiling &f) { return f.Report->Game.toString(QUuid::WithoutBraces); };
    std::vector<size_t> games;
    for (size_t i = 0; i < batch.size(); ++i)
        if (batch[i].Outcome == TOutcome::Counted)
            games.push_back(i);
    std::stable_sort(games.begin(), games.end(), [&](size_t a, size_t b) { return uuidOf(batch[a]) < uuidOf(batch[b]); });
    QSet<QString> counted;
    if (!rows(QStringLiteral("INSERT INTO games (game_uuid, message_id, player_id, total, levels, finished_utc,"
                             " finished_offset, stages, received, fingerprint, record) VALUES "),
              QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"), QStringLiteral(" ON CONFLICT DO NOTHING RETURNING game_uuid"),
              games.size(),
              [&](QSqlQuery &q, size_t i) {
                  const TFiling &f = batch[games[i]];
                  const TGameRecord &played = f.Report->Played;
                  q.addBindValue(uuidOf(f));
                  q.addBindValue(messageKey(f));
                  q.addBindValue(holderOf(f).Id);
                  q.addBindValue(qlonglong(played.Total));
                  q.addBindValue(played.Levels);
                  q.addBindValue(played.FinishedSecs);
                  q.addBindValue(played.OffsetSecs);
                  q.addBindValue(stagesText(played.Times));
                  q.addBindValue(f.Received);
                  q.addBindValue(QString::fromLatin1(f.Fingerprint));
                  q.addBindValue(QString::fromUtf8(f.Json));
              },
              [&](QSqlQuery &q) { counted.insert(q.value(0).toString()); }, error))
        return false;
    std::vector<size_t> unfiled;
    for (size_t i = 0; i < batch.size(); ++i)
        if (batch[i].Outcome == TOutcome::Counted && !counted.remove(uuidOf(batch[i])))
            unfiled.push_back(i);
    if (!settleClaims(batch, unfiled, error))
        return false;
    QStringList repeated;
    for (const size_t i : unfiled)
        if (batch[i].Outcome == TOutcome::Duplicate)
            repeated += messageKey(batch[i]);
    return rows(QStringLiteral("UPDATE mails SET outcome = 'duplicate' WHERE message_id IN ("), QStringLiteral("?"),
                QStringLiteral(")"), size_t(repeated.size()),
                [&](QSqlQuery &q, size_t i) { q.addBindValue(repeated[qsizetype(i)]); }, [](QSqlQuery &) {}, error);
}

bool TLeagueDb::readLooks(QString &error)
{
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id, nickname, public_key FROM players WHERE id > ? ORDER BY id"));
    q.addBindValue(looksUpTo);
    if (!exec(q, error))
        return false;
    while (q.next()) {
        looksUpTo = std::max(looksUpTo, q.value(0).toLongLong());
        const QString nickname = q.value(1).toString();
        const QString skeleton = NicknameSkeleton(nickname);
        // The first holder of a look keeps it.
        if (!looks.contains(skeleton))
            looks.insert(skeleton, THeldLook{nickname, q.value(2).toByteArray()});
    }
    return true;
}

bool TLeagueDb::File(std::vector<TFiling> &batch, QString &error)
{
    for (int attempt = 1;; ++attempt) {
        if (fileBatch(batch, error))
            return true;
        if (attempt == Attempts)
            break;
        // Two processes that deadlocked: the one PostgreSQL chose to fail tries again a little later.
        QThread::msleep(50 + QRandomGenerator::global()->bounded(200 * attempt));
    }
    error = QStringLiteral("the database refused the mails: ") + error;
    return false;
}

namespace {
// The counted games: neither left to a dispute nor withdrawn by a recheck.
const QLatin1String CountedGames(" FROM games g JOIN players p ON p.id = g.player_id WHERE g.standing = 'counted'"
                                 " AND g.message_id NOT IN (SELECT message_id FROM mails WHERE outcome = 'refused')");
const QLatin1String GameColumns("SELECT p.id, p.nickname, g.total, g.levels, g.finished_utc, g.finished_offset, g.received,"
                                " g.stages, g.game_uuid");

// A game from the first nine columns of a query on GameColumns.
TLeagueGame gameOf(const QSqlQuery &q)
{
    TLeagueGame g;
    g.PlayerId = q.value(0).toLongLong();
    g.Nickname = q.value(1).toString();
    g.Total = int32_t(q.value(2).toLongLong());
    g.Levels = q.value(3).toInt();
    g.FinishedUtc = q.value(4).toLongLong();
    g.OffsetSecs = q.value(5).toInt();
    g.Received = q.value(6).toLongLong();
    g.Times = stagesOf(q.value(7).toString());
    g.Uuid = q.value(8).toString();
    return g;
}
}

bool TLeagueDb::Games(std::vector<TLeagueGame> &games, QString &error)
{
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    if (!q.exec(QString(GameColumns) + CountedGames + QLatin1String(" ORDER BY p.id, g.finished_utc, g.id"))) {
        error = said(q.lastError());
        return false;
    }
    while (q.next())
        games.push_back(gameOf(q));
    return true;
}

bool TLeagueDb::ForEachRecord(const std::function<bool(const TLeagueGame &, const QByteArray &)> &take, QString &error)
{
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    if (!q.exec(QString(GameColumns) + QLatin1String(", g.record") + CountedGames + QLatin1String(" ORDER BY g.id"))) {
        error = said(q.lastError());
        return false;
    }
    while (q.next())
        if (!take(gameOf(q), q.value(9).toString().toUtf8()))
            return false;
    if (q.lastError().isValid()) {
        error = said(q.lastError());
        return false;
    }
    return true;
}

bool TLeagueDb::ShownApart(std::vector<TLeagueMail> &mails, QString &error)
{
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral(
            "SELECT outcome, reason, file, sender, subject, first_line, message_id, received FROM mails"
            " WHERE outcome IN ('refused', 'unverified') ORDER BY received DESC, id DESC"))) {
        error = said(q.lastError());
        return false;
    }
    while (q.next()) {
        TLeagueMail m;
        m.Outcome = q.value(0).toString() == QLatin1String("unverified") ? TOutcome::Unverified : TOutcome::Refused;
        m.Reason = q.value(1).toString();
        m.File = q.value(2).toString();
        m.From = q.value(3).toString();
        m.Subject = q.value(4).toString();
        m.FirstLine = q.value(5).toString();
        m.MessageId = q.value(6).toString();
        m.Received = q.value(7).toLongLong();
        mails.push_back(std::move(m));
    }
    return true;
}

bool TLeagueDb::Uncounted(std::vector<TUuidStanding> &games, QString &error)
{
    // A game's own row: left to a dispute, dismissed by the maker, or withdrawn by a recheck
    // (its mail refused, with why). Then the rival claims of disputed or decided games, then
    // the mails refused or disputed whose record verified.
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral(
            "SELECT 0, g.game_uuid, g.standing, m.outcome, m.reason FROM games g LEFT JOIN mails m ON m.message_id = g.message_id"
            " WHERE g.standing <> 'counted' OR m.outcome = 'refused'"
            " UNION ALL SELECT 1, r.game_uuid, g.standing, '', '' FROM rival_claims r JOIN games g ON g.id = r.game_id"
            " UNION ALL SELECT 2, game_uuid, outcome, outcome, reason FROM mails"
            " WHERE game_uuid IS NOT NULL AND outcome IN ('refused', 'disputed')"
            " ORDER BY 1"))) {
        error = said(q.lastError());
        return false;
    }
    while (q.next()) {
        TUuidStanding s;
        s.Uuid = q.value(1).toString();
        const QString standing = q.value(2).toString();
        if (standing == QLatin1String("disputed")) {
            s.Outcome = TOutcome::Disputed;
        } else if (standing == QLatin1String("dismissed") || q.value(0).toInt() == 1) {
            s.Reason = QStringLiteral("the same game came under more than one key");
        } else {
            s.Reason = q.value(4).toString();
        }
        games.push_back(std::move(s));
    }
    return true;
}

bool TLeagueDb::CountedMails(std::vector<TCountedMail> &mails, QString &error)
{
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT m.message_id, m.file FROM games g JOIN mails m ON m.message_id = g.message_id"
                               " WHERE m.outcome = 'counted' ORDER BY g.id"))) {
        error = said(q.lastError());
        return false;
    }
    while (q.next())
        mails.push_back({q.value(0).toString(), q.value(1).toString(), {}});
    return true;
}

bool TLeagueDb::Withdraw(const std::vector<TCountedMail> &mails, QString &error)
{
    if (!begin(error))
        return false;
    QSqlQuery q(*db);
    if (!q.prepare(QStringLiteral("UPDATE mails SET outcome = 'refused', reason = ? WHERE message_id = ? AND outcome = 'counted'"))) {
        error = said(q.lastError());
        rollback();
        return false;
    }
    for (const TCountedMail &mail : mails) {
        q.addBindValue(clean(mail.Reason, 1000));
        q.addBindValue(mail.MessageId);
        if (!exec(q, error)) {
            rollback();
            return false;
        }
    }
    QSqlQuery commit(*db);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        error = said(commit.lastError());
        rollback();
        return false;
    }
    return true;
}
