#include "LeagueDb.h"

#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <atomic>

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

QString outcomeName(TOutcome outcome)
{
    switch (outcome) {
    case TOutcome::Counted:
        return QStringLiteral("counted");
    case TOutcome::Duplicate:
        return QStringLiteral("duplicate");
    case TOutcome::Unverified:
        return QStringLiteral("unverified");
    case TOutcome::Refused:
        break;
    }
    return QStringLiteral("refused");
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

QString percentDecoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}
}

struct TLeagueDb::TStatements {
    explicit TStatements(const QSqlDatabase &db)
        : insertMail(db), selectPlayer(db), insertPlayer(db), insertGame(db), markMail(db)
    {
    }
    QSqlQuery insertMail, selectPlayer, insertPlayer, insertGame, markMail;
};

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
    statements.reset();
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
                         db->lastError().text());
        return false;
    }
    if (sqlite) {
        QSqlQuery pragma(*db);
        for (const char *statement : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"})
            if (!pragma.exec(QString::fromLatin1(statement))) {
                error = QStringLiteral("cannot set up the database %1: %2").arg(url.Path, pragma.lastError().text());
                return false;
            }
    }
    if (!migrate(error))
        return false;

    statements = std::make_unique<TStatements>(*db);
    const QString conflict = QStringLiteral(" ON CONFLICT DO NOTHING");
    bool ok = statements->insertMail.prepare(
                  "INSERT INTO mails (message_id, outcome, reason, file, sender, subject, first_line, nickname, total, received)"
                  " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" + conflict)
        && statements->selectPlayer.prepare(QStringLiteral("SELECT id, public_key FROM players WHERE nickname = ?"))
        && statements->insertPlayer.prepare(
               "INSERT INTO players (nickname, public_key, first_seen) VALUES (?, ?, ?)" + conflict + " RETURNING id")
        && statements->insertGame.prepare(
               "INSERT INTO games (game_uuid, message_id, player_id, total, levels, finished_utc, finished_offset, stages, received)"
               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)" + conflict)
        && statements->markMail.prepare(QStringLiteral("UPDATE mails SET outcome = ?, reason = ? WHERE message_id = ?"));
    if (!ok) {
        error = QStringLiteral("cannot prepare the league's statements: %1").arg(db->lastError().text());
        return false;
    }
    return true;
}

bool TLeagueDb::exec(QSqlQuery &query, QString &error)
{
    if (query.exec())
        return true;
    error = query.lastError().text();
    return false;
}

bool TLeagueDb::begin(QString &error)
{
    QSqlQuery q(*db);
    // SQLite: take the write lock now, so that a reader never has to upgrade and fail.
    if (q.exec(url.Kind == TDatabaseUrl::TKind::Sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return true;
    error = q.lastError().text();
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
        error = q.lastError().text();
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
    };
    static_assert(SchemaVersion == 1, "one step per version");

    if (!begin(error)) {
        error = QStringLiteral("cannot open a transaction: ") + error;
        return false;
    }
    QSqlQuery q(*db);
    // Two first runs at once: the second waits here until the first has made the tables.
    if (!sqlite && !q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7316402)"))) {
        error = q.lastError().text();
        rollback();
        return false;
    }
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS league_schema (version INTEGER NOT NULL)"))) {
        error = QStringLiteral("cannot make the schema table: ") + q.lastError().text();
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
                error = QStringLiteral("cannot bring the schema to version %1: %2").arg(version + 1).arg(q.lastError().text());
                rollback();
                return false;
            }
    const QString record = fresh ? QStringLiteral("INSERT INTO league_schema (version) VALUES (%1)")
                                 : QStringLiteral("UPDATE league_schema SET version = %1");
    if (!q.exec(record.arg(SchemaVersion)) || !q.exec(QStringLiteral("COMMIT"))) {
        error = QStringLiteral("cannot record the schema version: ") + q.lastError().text();
        rollback();
        return false;
    }
    return true;
}

bool TLeagueDb::fileOne(TFiling &f, QString &error)
{
    TStatements &s = *statements;
    QString nickname;
    QByteArray key;
    std::optional<TPlayer> holder;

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
        nickname = clean(f.Report->Nickname, 200);
        key = f.Report->PublicKey.toBase64();
        if (auto it = pendingPlayers.constFind(nickname); it != pendingPlayers.cend())
            holder = *it;
        else if (auto it = players.constFind(nickname); it != players.cend())
            holder = *it;
        else {
            s.selectPlayer.bindValue(0, nickname);
            if (!exec(s.selectPlayer, error))
                return false;
            if (s.selectPlayer.next()) {
                holder = TPlayer{s.selectPlayer.value(0).toLongLong(), s.selectPlayer.value(1).toByteArray()};
                players.insert(nickname, *holder);  // committed by someone: it holds for good
            }
            s.selectPlayer.finish();
        }
        if (holder && holder->Key != key) {
            f.Outcome = TOutcome::Refused;
            f.Reason = NicknameHeld;
        } else if (!f.LaterRefusal.isEmpty()) {
            f.Outcome = TOutcome::Refused;
            f.Reason = f.LaterRefusal;
        } else {
            f.Outcome = TOutcome::Counted;
        }
        break;
    }
    }

    s.insertMail.bindValue(0, messageKey(f));
    s.insertMail.bindValue(1, outcomeName(f.Outcome));
    s.insertMail.bindValue(2, clean(f.Reason, 1000));
    s.insertMail.bindValue(3, clean(f.File));
    s.insertMail.bindValue(4, clean(f.From));
    s.insertMail.bindValue(5, clean(f.Subject));
    s.insertMail.bindValue(6, clean(f.FirstLine));
    s.insertMail.bindValue(7, f.TextTotal ? QVariant(clean(f.TextNickname, 200)) : QVariant(QMetaType(QMetaType::QString)));
    s.insertMail.bindValue(8, f.TextTotal ? QVariant(qlonglong(*f.TextTotal)) : QVariant(QMetaType(QMetaType::LongLong)));
    s.insertMail.bindValue(9, f.Received);
    if (!exec(s.insertMail, error))
        return false;
    if (s.insertMail.numRowsAffected() == 0) {  // this Message-ID was filed before
        f.Outcome = TOutcome::Duplicate;
        f.Reason.clear();
        return true;
    }
    if (f.Outcome != TOutcome::Counted)
        return true;

    auto mark = [&](TOutcome outcome, const QString &reason) {
        f.Outcome = outcome;
        f.Reason = reason;
        s.markMail.bindValue(0, outcomeName(outcome));
        s.markMail.bindValue(1, clean(reason, 1000));
        s.markMail.bindValue(2, messageKey(f));
        return exec(s.markMail, error);
    };

    if (!holder) {
        s.insertPlayer.bindValue(0, nickname);
        s.insertPlayer.bindValue(1, QString::fromLatin1(key));
        s.insertPlayer.bindValue(2, f.Received);
        if (!exec(s.insertPlayer, error))
            return false;
        if (s.insertPlayer.next()) {
            holder = TPlayer{s.insertPlayer.value(0).toLongLong(), key};
            pendingPlayers.insert(nickname, *holder);
        }
        s.insertPlayer.finish();
        if (!holder) {  // another process took the nickname a moment ago
            s.selectPlayer.bindValue(0, nickname);
            if (!exec(s.selectPlayer, error))
                return false;
            if (!s.selectPlayer.next()) {
                error = QStringLiteral("the player \"%1\" vanished").arg(nickname);
                return false;
            }
            holder = TPlayer{s.selectPlayer.value(0).toLongLong(), s.selectPlayer.value(1).toByteArray()};
            s.selectPlayer.finish();
            if (holder->Key != key)
                return mark(TOutcome::Refused, NicknameHeld);
        }
    }

    const TGameRecord &played = f.Report->Played;
    s.insertGame.bindValue(0, f.Report->Game.toString(QUuid::WithoutBraces));
    s.insertGame.bindValue(1, messageKey(f));
    s.insertGame.bindValue(2, holder->Id);
    s.insertGame.bindValue(3, qlonglong(played.Total));
    s.insertGame.bindValue(4, played.Levels);
    s.insertGame.bindValue(5, played.FinishedSecs);
    s.insertGame.bindValue(6, played.OffsetSecs);
    s.insertGame.bindValue(7, stagesText(played.Times));
    s.insertGame.bindValue(8, f.Received);
    if (!exec(s.insertGame, error))
        return false;
    if (s.insertGame.numRowsAffected() == 0)  // this game came before in another mail
        return mark(TOutcome::Duplicate, QString());
    return true;
}

bool TLeagueDb::fileBatch(std::vector<TFiling> &batch, QString &error)
{
    if (!begin(error))
        return false;
    for (TFiling &filing : batch)
        if (!fileOne(filing, error)) {
            rollback();
            return false;
        }
    QSqlQuery commit(*db);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        error = commit.lastError().text();
        rollback();
        return false;
    }
    for (auto it = pendingPlayers.cbegin(); it != pendingPlayers.cend(); ++it)
        players.insert(it.key(), it.value());
    pendingPlayers.clear();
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

bool TLeagueDb::Games(std::vector<TLeagueGame> &games, QString &error)
{
    QSqlQuery q(*db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral(
            "SELECT p.id, p.nickname, g.total, g.levels, g.finished_utc, g.finished_offset, g.received, g.stages"
            " FROM games g JOIN players p ON p.id = g.player_id ORDER BY p.id, g.finished_utc, g.id"))) {
        error = q.lastError().text();
        return false;
    }
    while (q.next()) {
        TLeagueGame g;
        g.PlayerId = q.value(0).toLongLong();
        g.Nickname = q.value(1).toString();
        g.Total = int32_t(q.value(2).toLongLong());
        g.Levels = q.value(3).toInt();
        g.FinishedUtc = q.value(4).toLongLong();
        g.OffsetSecs = q.value(5).toInt();
        g.Received = q.value(6).toLongLong();
        g.Times = stagesOf(q.value(7).toString());
        games.push_back(std::move(g));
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
        error = q.lastError().text();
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
