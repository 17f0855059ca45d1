#include "SentGames.h"

#include "RegularFile.h"

#include <QFile>
#include <QRegularExpression>

namespace {
constexpr qint64 MaxSentBytes = qint64(16) * 1024 * 1024;

TFileProblem problem(const QString &path, const QString &what, const QString &why)
{
    return {path, QStringLiteral("%1 %2").arg(what, path), why};
}
}

TFileResult TSentGames::Append(const TSentGame &game) const
{
    const QString path = folder + QLatin1String(FileName);
    const QByteArray row = game.Finished + ',' + game.Uuid.toLatin1() + ',' + QByteArray::number(game.Random) + ','
        + QByteArray::number(game.Levels) + ',' + QByteArray::number(game.Total) + "\r\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return problem(path, QStringLiteral("Cannot open file"), file.errorString());
    // One write, so that a row is never cut by another copy of the program appending too.
    if (file.write(row) != row.size() || !file.flush())
        return problem(path, QStringLiteral("Cannot write to file"), file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {};
}

std::vector<TSentGame> TSentGames::Read(TFileResult &result) const
{
    result = {};
    const QString path = folder + QLatin1String(FileName);
    const TRegularFile file = TRegularFile::Read(path, MaxSentBytes);
    std::vector<TSentGame> sent;
    if (file.Refusal == TRegularFile::TRefusal::Missing)
        return sent;
    if (!file.Ok()) {
        result = problem(path, QStringLiteral("Cannot read file"), file.Reason);
        return sent;
    }
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    for (QByteArray line : file.Bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() != 5)
            continue;
        bool okRandom = false, okLevels = false, okTotal = false;
        TSentGame game;
        game.Finished = fields[0];
        game.Uuid = QString::fromLatin1(fields[1]);
        game.Random = fields[2].toUInt(&okRandom);
        game.Levels = fields[3].toInt(&okLevels);
        game.Total = fields[4].toInt(&okTotal);
        if (okRandom && okLevels && okTotal && (game.Levels == 1 || game.Levels == 2) && uuid.match(game.Uuid).hasMatch()
            && game.Finished.size() == 25)
            sent.push_back(std::move(game));
    }
    return sent;
}

const TSentGame *TSentGames::Find(const std::vector<TSentGame> &sent, const QByteArray &finished, int32_t total)
{
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
        if (it->Finished == finished && it->Total == total)
            return &*it;
    return nullptr;
}
