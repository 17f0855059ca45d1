#include "LeagueDb.h"

#include "Nickname.h"
#include "LeagueSql.h"

#include <QRandomGenerator>
#include <QRegularExpression>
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

TFileResult Result(bool done, const QSqlError &error)
{
    if (done)
        return {};
    const QString words = said(error);
    return TFileProblem{{}, words, words};
}

TFileResult Exec(QSqlQuery &query)
{
    const bool done = query.exec();
    return Result(done, query.lastError());
}

TFileResult Exec(QSqlQuery &query, const QString &sql)
{
    const bool done = query.exec(sql);
    return Result(done, query.lastError());
}

TFileResult Prepare(QSqlQuery &query, const QString &sql)
{
    const bool done = query.prepare(sql);
    return Result(done, query.lastError());
}
}

using LeagueSql::Exec;
using LeagueSql::Prepare;

namespace {
TFileResult badUrl(const QString &message)
{
    return TFileProblem{{}, message, {}};
}

std::optional<TDatabaseUrl> sqliteUrl(const QString &text, TFileResult &problem)
{
    TDatabaseUrl url;
    url.Kind = TDatabaseUrl::TKind::Sqlite;
    url.Path = text.mid(7);
    if (url.Path.startsWith(QLatin1String("//")))
        url.Path = url.Path.mid(2);
    if (url.Path.isEmpty()) {
        problem = badUrl(QStringLiteral("\"%1\" names no database file").arg(text));
        return std::nullopt;
    }
    return url;
}

// The parameters libpq's own addresses take that the league knows: host (a socket folder),
// port, user and dbname; any other is refused rather than silently ignored.
bool readParameters(const QUrlQuery &parameters, TDatabaseUrl &url, QString &port, QString &unknown)
{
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
            unknown = key;
            return false;
        }
    }
    return true;
}

std::optional<TDatabaseUrl> postgresqlUrl(const QString &text, TFileResult &problem)
{
    // QUrl wants a host once a user is given; a socket address has none ("USER@/DB?host=").
    QString spelled = text;
    spelled.replace(QRegularExpression(QStringLiteral("^(postgres(ql)?://[^/?#]*@)(?=[/?#]|$)")), QStringLiteral("\\1localhost"));
    const bool noHost = spelled != text;
    const QUrl parsed(spelled, QUrl::StrictMode);
    if (!parsed.isValid() || !parsed.fragment().isNull()) {
        problem = badUrl(parsed.port() == -1 && parsed.errorString().contains(QLatin1String("port"))
                             ? QStringLiteral("\"%1\": the port is not a number from 1 to 65535").arg(text)
                             : QStringLiteral("\"%1\" is no database address: %2").arg(text, parsed.errorString()));
        return std::nullopt;
    }
    TDatabaseUrl url;
    url.Kind = TDatabaseUrl::TKind::Postgresql;
    url.User = parsed.userName(QUrl::FullyDecoded);
    url.Password = parsed.password(QUrl::FullyDecoded);
    url.Host = noHost ? QString() : parsed.host(QUrl::FullyDecoded);
    url.Database = parsed.path(QUrl::FullyDecoded).mid(1);
    url.Port = parsed.port(-1);
    QString port, unknown;
    if (!readParameters(QUrlQuery(parsed), url, port, unknown)) {
        problem = badUrl(QStringLiteral("\"%1\": unknown parameter \"%2\"").arg(text, unknown));
        return std::nullopt;
    }
    if (!port.isEmpty()) {
        bool ok = false;
        url.Port = port.toInt(&ok);
        if (!ok || url.Port <= 0 || url.Port > 65535) {
            problem = badUrl(QStringLiteral("\"%1\": the port is not a number from 1 to 65535").arg(text));
            return std::nullopt;
        }
    }
    if (url.Port == 0) {
        problem = badUrl(QStringLiteral("\"%1\": the port is not a number from 1 to 65535").arg(text));
        return std::nullopt;
    }
    if (url.Database.isEmpty()) {
        problem = badUrl(QStringLiteral("\"%1\" names no database").arg(text));
        return std::nullopt;
    }
    return url;
}
}

std::optional<TDatabaseUrl> TDatabaseUrl::Parse(const QString &text, TFileResult &problem)
{
    if (text.startsWith(QLatin1String("sqlite:")))
        return sqliteUrl(text, problem);
    if (text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://")))
        return postgresqlUrl(text, problem);
    problem = badUrl(QStringLiteral("\"%1\" is no database address: use sqlite:PATH or postgresql://USER@HOST/DATABASE").arg(text));
    return std::nullopt;
}

QString TDatabaseUrl::Shown() const
{
    if (Kind == TKind::Sqlite)
        return Path;
    return User + u'@' + (Host.isEmpty() ? QStringLiteral("(local)") : Host) + u'/' + Database;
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

TFileResult TLeagueDb::Open(const TDatabaseUrl &where)
{
    url = where;
    TFileResult done = connect();
    if (done.Ok())
        done = setUp();
    if (done.Ok())
        done = migrate();
    return done;
}

TFileResult TLeagueDb::connect()
{
    const bool sqlite = url.Kind == TDatabaseUrl::TKind::Sqlite;
    const QString driver = sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver))
        return TFileProblem{{}, QStringLiteral("Qt's %1 database driver is not installed (Debian package %2)")
                                    .arg(driver, sqlite ? QStringLiteral("libqt6sql6-sqlite") : QStringLiteral("libqt6sql6-psql")),
                            {}};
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
    const bool opened = db->open();
    return LeagueSql::Result(opened, db->lastError()).Within(QStringLiteral("cannot open the database %1").arg(url.Shown()));
}

TFileResult TLeagueDb::setUp()
{
    QSqlQuery q(*db);
    if (url.Kind == TDatabaseUrl::TKind::Postgresql) {
        (void)Exec(q, QStringLiteral("SET client_min_messages TO WARNING"));  // no NOTICE lines in a cron mail
        return {};
    }
    // A large page cache: the unique keys are random (UUIDs, Message-IDs), so every insert
    // touches pages all over their indexes.
    for (const char *statement : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                                  "PRAGMA cache_size=-131072"})
        if (const TFileResult done = Exec(q, QString::fromLatin1(statement)); !done.Ok())
            return done.Within(QStringLiteral("cannot set up the database %1").arg(url.Path));
    return {};
}

TFileResult TLeagueDb::begin()
{
    // A connection the server dropped (a restart, a stop) leaves no reason of its own: it is
    // opened again, and when that fails, the reason is the server's.
    if (!db->isOpen()) {
        const bool opened = db->open();
        if (const TFileResult done = LeagueSql::Result(opened, db->lastError()); !done.Ok())
            return done.Within(QStringLiteral("the connection to the database was lost and cannot be opened again"));
        (void)setUp();
    }
    QSqlQuery q(*db);
    // SQLite: take the write lock now, so that a reader never has to upgrade and fail.
    return Exec(q, url.Kind == TDatabaseUrl::TKind::Sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

TFileResult TLeagueDb::commit()
{
    QSqlQuery q(*db);
    const TFileResult done = Exec(q, QStringLiteral("COMMIT"));
    if (!done.Ok())
        return done;
    for (auto it = pendingPlayers.cbegin(); it != pendingPlayers.cend(); ++it)
        players.insert(it.key(), it.value());
    pendingPlayers.clear();
    return {};
}

void TLeagueDb::rollback()
{
    QSqlQuery q(*db);
    (void)Exec(q, QStringLiteral("ROLLBACK"));
    pendingPlayers.clear();
}

TFileResult TLeagueDb::transaction(const std::function<TFileResult()> &steps)
{
    TFileResult done = begin();
    if (!done.Ok())
        return done;
    done = steps();
    if (done.Ok())
        done = commit();
    if (!done.Ok())
        rollback();
    return done;
}

TFileResult TLeagueDb::Version(int &version)
{
    QSqlQuery q(*db);
    const TFileResult done = Exec(q, QStringLiteral("SELECT version FROM league_schema"));
    version = done.Ok() && q.next() ? q.value(0).toInt() : 0;
    return done;
}

namespace {
// Each step takes the schema from the version before it to its own number.
std::vector<QStringList> schemaSteps(bool sqlite)
{
    const QString id = sqlite ? QStringLiteral("INTEGER PRIMARY KEY") : QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    return {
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
}
}

TFileResult TLeagueDb::migrate()
{
    const TFileResult begun = begin();
    if (!begun.Ok())
        return begun.Within(QStringLiteral("cannot open a transaction"));
    TFileResult done = [&]() -> TFileResult {
        QSqlQuery q(*db);
        // Two first runs at once: the second waits here until the first has made the tables.
        if (url.Kind == TDatabaseUrl::TKind::Postgresql)
            if (const TFileResult locked = Exec(q, QStringLiteral("SELECT pg_advisory_xact_lock(7316402)")); !locked.Ok())
                return locked;
        if (const TFileResult made = Exec(q, QStringLiteral("CREATE TABLE IF NOT EXISTS league_schema (version INTEGER NOT NULL)"));
            !made.Ok())
            return made.Within(QStringLiteral("cannot make the schema table"));
        int version = 0;
        if (const TFileResult read = Version(version); !read.Ok())
            return read;
        if (version > SchemaVersion)
            return TFileProblem{{}, QStringLiteral("the database has schema version %1, made by a newer tazmo-league; this one knows up to %2")
                                        .arg(version)
                                        .arg(SchemaVersion),
                                {}};
        return upgrade(version);
    }();
    if (done.Ok())
        done = commit().Within(QStringLiteral("cannot record the schema version"));
    if (!done.Ok())
        rollback();
    return done;
}

TFileResult TLeagueDb::upgrade(int from)
{
    static_assert(SchemaVersion == 3, "one step per version");
    const std::vector<QStringList> steps = schemaSteps(url.Kind == TDatabaseUrl::TKind::Sqlite);
    QSqlQuery q(*db);
    for (int version = from; version < SchemaVersion; ++version)
        for (const QString &statement : steps[size_t(version)])
            if (const TFileResult done = Exec(q, statement); !done.Ok())
                return done.Within(QStringLiteral("cannot bring the schema to version %1").arg(version + 1));
    const QString record = from == 0 ? QStringLiteral("INSERT INTO league_schema (version) VALUES (%1)")
                                     : QStringLiteral("UPDATE league_schema SET version = %1");
    return Exec(q, record.arg(SchemaVersion)).Within(QStringLiteral("cannot record the schema version"));
}

// Runs `sql` with `rowSql` repeated once per row ("(?, ?), (?, ?) ..."), binding what `bind` adds
// for each row; hands every returned row to `take`.
template <typename Bind, typename Take>
TFileResult TLeagueDb::rows(const QString &sql, const QString &rowSql, const QString &tail, size_t count, Bind &&bind,
                            Take &&take)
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
        if (const TFileResult done = Prepare(q, sql + values.join(QStringLiteral(", ")) + tail); !done.Ok())
            return done;
        for (size_t i = from; i < to; ++i)
            bind(q, i);
        if (const TFileResult done = Exec(q); !done.Ok())
            return done;
        while (q.next())
            take(q);
    }
    return {};
}

TFileResult TLeagueDb::File(std::vector<TFiling> &batch)
{
    TFileResult done;
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        if (attempt > 1)  // two processes that deadlocked: the one PostgreSQL chose to fail tries again a little later
            QThread::msleep(50 + QRandomGenerator::global()->bounded(200 * (attempt - 1)));
        done = fileBatch(batch);
        if (done.Ok())
            return done;
    }
    return done.Within(QStringLiteral("the database refused the mails"));
}

// Read, check, file: every step in one transaction, every table's rows in key order, so that
// two processes never wait on each other in a circle.
TFileResult TLeagueDb::fileBatch(std::vector<TFiling> &batch)
{
    return transaction([&]() -> TFileResult {
        if (const TFileResult read = readHolders(batch); !read.Ok())
            return read;
        TClaims claims;
        judge(batch, claims);
        if (const TFileResult claimed = claimNicknames(batch, claims); !claimed.Ok())
            return claimed;
        if (const TFileResult mails = fileMails(batch); !mails.Ok())
            return mails;
        return fileGames(batch);
    });
}

// The holders of the batch's nicknames that are not known yet (committed rows, so they hold
// for good), and the looks held since the last batch.
TFileResult TLeagueDb::readHolders(const std::vector<TFiling> &batch)
{
    QStringList unknown;
    for (const TFiling &f : batch)
        if (f.Kind == TScoreMail::TKind::Signed && !players.contains(nicknameOf(f)) && !unknown.contains(nicknameOf(f)))
            unknown += nicknameOf(f);
    const TFileResult done = readPlayers(unknown);
    return done.Ok() ? readLooks() : done;
}

TFileResult TLeagueDb::readPlayers(const QStringList &nicknames)
{
    return rows(QStringLiteral("SELECT id, nickname, public_key FROM players WHERE nickname IN ("), QStringLiteral("?"),
                QStringLiteral(")"), size_t(nicknames.size()),
                [&](QSqlQuery &q, size_t i) { q.addBindValue(nicknames[qsizetype(i)]); },
                [&](QSqlQuery &q) {
                    players.insert(q.value(1).toString(), TPlayer{q.value(0).toLongLong(), q.value(2).toByteArray()});
                });
}

TFileResult TLeagueDb::readLooks()
{
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    TFileResult done = Prepare(q, QStringLiteral("SELECT id, nickname, public_key FROM players WHERE id > ? ORDER BY id"));
    q.addBindValue(looksUpTo);
    if (done.Ok())
        done = Exec(q);
    while (done.Ok() && q.next()) {
        looksUpTo = std::max(looksUpTo, q.value(0).toLongLong());
        const QString nickname = q.value(1).toString();
        const QString skeleton = NicknameSkeleton(nickname);
        // The first holder of a look keeps it.
        if (!looks.contains(skeleton))
            looks.insert(skeleton, THeldLook{nickname, q.value(2).toByteArray()});
    }
    return done;
}

// Each mail's outcome, in order: the first of the batch to pass every check claims a nickname
// nobody holds and that looks like none held by another key.
void TLeagueDb::judge(std::vector<TFiling> &batch, TClaims &claims) const
{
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
        case TScoreMail::TKind::Signed:
            judgeSigned(f, claims);
            break;
        }
    }
}

void TLeagueDb::judgeSigned(TFiling &f, TClaims &claims) const
{
    const QString nickname = nicknameOf(f);
    const QByteArray key = f.Report->PublicKey.toBase64();
    const auto held = players.constFind(nickname);
    const QByteArray holder = held != players.cend() ? held->Key : claims.Keys.value(nickname);
    const QString skeleton = NicknameSkeleton(nickname);
    const THeldLook look = looks.contains(skeleton) ? looks.value(skeleton) : claims.Looks.value(skeleton);
    f.Outcome = TOutcome::Refused;
    if (const auto problem = NicknameProblem(nickname)) {
        f.Reason = QStringLiteral("nickname not accepted: ") + *problem;
    } else if (!holder.isEmpty() && holder != key) {
        f.Reason = NicknameHeld;
    } else if (holder.isEmpty() && !look.Key.isEmpty() && look.Key != key) {
        f.Reason = QStringLiteral("nickname looks like \"%1\", held by another player").arg(look.Nickname);
    } else if (!f.LaterRefusal.isEmpty()) {
        f.Reason = f.LaterRefusal;
    } else {
        f.Outcome = TOutcome::Counted;
        if (holder.isEmpty()) {
            claims.Keys.insert(nickname, key);
            claims.Order += nickname;
            if (!claims.Looks.contains(skeleton))
                claims.Looks.insert(skeleton, THeldLook{nickname, key});
        }
    }
}

// The nicknames the batch claims first become players; one another process took a moment ago
// stays theirs, and the batch's mails under it are refused.
TFileResult TLeagueDb::claimNicknames(std::vector<TFiling> &batch, const TClaims &claims)
{
    const qint64 now = batch.empty() ? 0 : batch.front().Received;
    QStringList order = claims.Order;
    std::sort(order.begin(), order.end());
    QSet<QString> claimed;
    TFileResult done = rows(
        QStringLiteral("INSERT INTO players (nickname, public_key, first_seen) VALUES "), QStringLiteral("(?, ?, ?)"),
        QStringLiteral(" ON CONFLICT DO NOTHING RETURNING id, nickname"), size_t(order.size()),
        [&](QSqlQuery &q, size_t i) {
            q.addBindValue(order[qsizetype(i)]);
            q.addBindValue(QString::fromLatin1(claims.Keys.value(order[qsizetype(i)])));
            q.addBindValue(now);
        },
        [&](QSqlQuery &q) {
            const QString nickname = q.value(1).toString();
            claimed.insert(nickname);
            pendingPlayers.insert(nickname, TPlayer{q.value(0).toLongLong(), claims.Keys.value(nickname)});
        });
    QStringList lost;
    for (const QString &nickname : order)
        if (!claimed.contains(nickname))
            lost += nickname;
    if (done.Ok())
        done = readPlayers(lost);
    if (!done.Ok())
        return done;
    for (TFiling &f : batch)
        if (f.Outcome == TOutcome::Counted && holderOf(f).Key != f.Report->PublicKey.toBase64()) {
            f.Outcome = TOutcome::Refused;
            f.Reason = NicknameHeld;
        }
    return {};
}

namespace {
// Of the batch's copies of one Message-ID, the one that ranks highest, and of those the first,
// is filed; the others that are not refused are duplicates. Returns the filed ones.
std::vector<size_t> firstCopies(std::vector<TFiling> &batch, const std::vector<QString> &keys)
{
    auto rank = [](TOutcome outcome) { return outcome == TOutcome::Counted ? 2 : outcome == TOutcome::Unverified ? 1 : 0; };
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
    return filed;
}

void bindMail(QSqlQuery &q, const TFiling &f, const QString &key)
{
    q.addBindValue(key);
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
}
}

// Every mail by its Message-ID: a copy of a mail shown before is a duplicate. A refused mail
// claims nothing: the whole copy that follows it takes its row and is counted; so does a
// counted copy after an unverified one (a relay that dropped the attachments).
TFileResult TLeagueDb::fileMails(std::vector<TFiling> &batch)
{
    std::vector<QString> keys;
    keys.reserve(batch.size());
    for (const TFiling &f : batch)
        keys.push_back(messageKey(f));
    const std::vector<size_t> filed = firstCopies(batch, keys);
    QSet<QString> inserted;
    const TFileResult done =
        rows(QStringLiteral("INSERT INTO mails (message_id, outcome, reason, file, sender, subject, first_line, nickname,"
                            " total, received, game_uuid) VALUES "),
             QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             QStringLiteral(" ON CONFLICT (message_id) DO UPDATE SET outcome = excluded.outcome, reason = excluded.reason,"
                            " file = excluded.file, sender = excluded.sender, subject = excluded.subject,"
                            " first_line = excluded.first_line, nickname = excluded.nickname, total = excluded.total,"
                            " received = excluded.received, game_uuid = excluded.game_uuid"
                            " WHERE (mails.outcome = 'refused' AND excluded.outcome <> 'refused')"
                            " OR (mails.outcome = 'unverified' AND excluded.outcome = 'counted')"
                            " RETURNING message_id"),
             filed.size(), [&](QSqlQuery &q, size_t i) { bindMail(q, batch[filed[i]], keys[filed[i]]); },
             [&](QSqlQuery &q) { inserted.insert(q.value(0).toString()); });
    if (!done.Ok())
        return done;
    // A copy whose Message-ID a shown mail holds is a duplicate; a refused one stays refused.
    for (const size_t i : filed) {
        TFiling &f = batch[i];
        if (!inserted.remove(keys[i]) && f.Outcome != TOutcome::Refused) {
            f.Outcome = TOutcome::Duplicate;
            f.Reason.clear();
        }
    }
    return {};
}

TLeagueDb::TPlayer TLeagueDb::holderOf(const TFiling &f) const
{
    const QString nickname = nicknameOf(f);
    const auto pending = pendingPlayers.constFind(nickname);
    return pending != pendingPlayers.cend() ? *pending : players.value(nickname);
}

// Every counted game by its UUID and by its clicks: one filed before, from another mail, is a
// duplicate when it came under the same key and a dispute when under another (settleClaims).
TFileResult TLeagueDb::fileGames(std::vector<TFiling> &batch)
{
    auto uuidOf = [](const TFiling &f) { return f.Report->Game.toString(QUuid::WithoutBraces); };
    std::vector<size_t> games;
    for (size_t i = 0; i < batch.size(); ++i)
        if (batch[i].Outcome == TOutcome::Counted)
            games.push_back(i);
    std::stable_sort(games.begin(), games.end(), [&](size_t a, size_t b) { return uuidOf(batch[a]) < uuidOf(batch[b]); });
    QSet<QString> counted;
    TFileResult done = rows(QStringLiteral("INSERT INTO games (game_uuid, message_id, player_id, total, levels, finished_utc,"
                                           " finished_offset, stages, received, fingerprint, record) VALUES "),
                            QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"), QStringLiteral(" ON CONFLICT DO NOTHING RETURNING game_uuid"),
                            games.size(),
                            [&](QSqlQuery &q, size_t i) {
                                const TFiling &f = batch[games[i]];
                                const TGameRecord &played = f.Report->Played;
                                for (const QVariant &value :
                                     {QVariant(uuidOf(f)), QVariant(messageKey(f)), QVariant(holderOf(f).Id),
                                      QVariant(qlonglong(played.Total)), QVariant(played.Levels), QVariant(played.FinishedSecs),
                                      QVariant(played.OffsetSecs), QVariant(stagesText(played.Times)), QVariant(f.Received),
                                      QVariant(QString::fromLatin1(f.Fingerprint)), QVariant(QString::fromUtf8(f.Json))})
                                    q.addBindValue(value);
                            },
                            [&](QSqlQuery &q) { counted.insert(q.value(0).toString()); });
    std::vector<size_t> unfiled;
    for (size_t i = 0; i < batch.size(); ++i)
        if (batch[i].Outcome == TOutcome::Counted && !counted.remove(uuidOf(batch[i])))
            unfiled.push_back(i);
    if (done.Ok())
        done = settleClaims(batch, unfiled);
    if (!done.Ok())
        return done;
    QStringList repeated;
    for (const size_t i : unfiled)
        if (batch[i].Outcome == TOutcome::Duplicate)
            repeated += messageKey(batch[i]);
    return rows(QStringLiteral("UPDATE mails SET outcome = 'duplicate' WHERE message_id IN ("), QStringLiteral("?"),
                QStringLiteral(")"), size_t(repeated.size()),
                [&](QSqlQuery &q, size_t i) { q.addBindValue(repeated[qsizetype(i)]); }, [](QSqlQuery &) {});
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

TLeagueMail mailOf(const QSqlQuery &q)
{
    TLeagueMail m;
    m.Outcome = q.value(0).toString() == QLatin1String("unverified") ? TOutcome::Unverified : TOutcome::Refused;
    m.Reason = q.value(1).toString();
    m.File = q.value(2).toString();
    m.From = q.value(3).toString();
    m.Subject = q.value(4).toString();
    m.FirstLine = q.value(5).toString();
    m.MessageId = q.value(6).toString();
    m.Received = q.value(7).toLongLong();
    return m;
}
}

TFileResult TLeagueDb::Games(std::vector<TLeagueGame> &games)
{
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    const TFileResult done = Exec(q, QString(GameColumns) + CountedGames + QLatin1String(" ORDER BY p.id, g.finished_utc, g.id"));
    while (done.Ok() && q.next())
        games.push_back(gameOf(q));
    return done;
}

TFileResult TLeagueDb::ForEachRecord(const std::function<TFileResult(const TLeagueGame &, const QByteArray &)> &take)
{
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    if (const TFileResult done = Exec(q, QString(GameColumns) + QLatin1String(", g.record") + CountedGames + QLatin1String(" ORDER BY g.id"));
        !done.Ok())
        return done;
    while (q.next())
        if (const TFileResult taken = take(gameOf(q), q.value(9).toString().toUtf8()); !taken.Ok())
            return taken;
    return LeagueSql::Result(!q.lastError().isValid(), q.lastError());
}

TFileResult TLeagueDb::ShownApart(std::vector<TLeagueMail> &mails)
{
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    const TFileResult done = Exec(q, QStringLiteral("SELECT outcome, reason, file, sender, subject, first_line, message_id, received FROM mails"
                                                    " WHERE outcome IN ('refused', 'unverified') ORDER BY received DESC, id DESC"));
    while (done.Ok() && q.next())
        mails.push_back(mailOf(q));
    return done;
}

TFileResult TLeagueDb::Uncounted(std::vector<TUuidStanding> &games)
{
    // A game's own row: left to a dispute, dismissed by the maker, or withdrawn by a recheck
    // (its mail refused, with why). Then the rival claims of disputed or decided games, then
    // the mails refused or disputed whose record verified.
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    const TFileResult done = Exec(q, QStringLiteral(
        "SELECT 0, g.game_uuid, g.standing, m.outcome, m.reason FROM games g LEFT JOIN mails m ON m.message_id = g.message_id"
        " WHERE g.standing <> 'counted' OR m.outcome = 'refused'"
        " UNION ALL SELECT 1, r.game_uuid, g.standing, '', '' FROM rival_claims r JOIN games g ON g.id = r.game_id"
        " UNION ALL SELECT 2, game_uuid, outcome, outcome, reason FROM mails"
        " WHERE game_uuid IS NOT NULL AND outcome IN ('refused', 'disputed')"
        " ORDER BY 1"));
    while (done.Ok() && q.next()) {
        TUuidStanding s;
        s.Uuid = q.value(1).toString();
        const QString standing = q.value(2).toString();
        if (standing == QLatin1String("disputed"))
            s.Outcome = TOutcome::Disputed;
        else if (standing == QLatin1String("dismissed") || q.value(0).toInt() == 1)
            s.Reason = QStringLiteral("the same game came under more than one key");
        else
            s.Reason = q.value(4).toString();
        games.push_back(std::move(s));
    }
    return done;
}

TFileResult TLeagueDb::CountedMails(std::vector<TCountedMail> &mails)
{
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    const TFileResult done = Exec(q, QStringLiteral("SELECT m.message_id, m.file FROM games g JOIN mails m ON m.message_id = g.message_id"
                                                    " WHERE m.outcome = 'counted' ORDER BY g.id"));
    while (done.Ok() && q.next())
        mails.push_back({q.value(0).toString(), q.value(1).toString(), {}});
    return done;
}

TFileResult TLeagueDb::Withdraw(const std::vector<TCountedMail> &mails)
{
    return transaction([&]() -> TFileResult {
        QSqlQuery q(*db);
        TFileResult done =
            Prepare(q, QStringLiteral("UPDATE mails SET outcome = 'refused', reason = ? WHERE message_id = ? AND outcome = 'counted'"));
        for (auto mail = mails.cbegin(); done.Ok() && mail != mails.cend(); ++mail) {
            q.addBindValue(clean(mail->Reason, 1000));
            q.addBindValue(mail->MessageId);
            done = Exec(q);
        }
        return done;
    });
}
