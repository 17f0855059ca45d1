#include "GameExport.h"

#include "ClickLogTail.h"
#include "Errors.h"
#include "TextList.h"

#include <QFileInfo>
#include <QSaveFile>
#include <map>

namespace {
// The namespace of the identifiers made from a game's stamp.
const QUuid ExportNamespace(QStringLiteral("{5d0e6a52-3c1f-4e8b-9b7a-2f64c1d8a9e3}"));

// Replaces `fileName` whole once every byte is written; nothing changes on a failure.
class TTarget {
public:
    explicit TTarget(const QString &fileName) : file(fileName)
    {
        if (QFileInfo(fileName).isDir())
            PlatformErrors::CannotCreate(fileName);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly))
            PlatformErrors::CannotCreate(fileName);
    }
    void Write(QByteArrayView bytes)
    {
        if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
            file.cancelWriting();
            PlatformErrors::StreamWrite(file.fileName());
        }
    }
    void Commit()
    {
        // commit() does not see a failed flush of the buffered bytes.
        if (!file.flush()) {
            file.cancelWriting();
            PlatformErrors::StreamWrite(file.fileName());
        }
        if (!file.commit())
            PlatformErrors::StreamWrite(file.fileName());
    }

private:
    QSaveFile file;
};

// A data file as it is, or its header alone when there is none yet.
QByteArray fileAsItIs(const QString &fileName, const QByteArray &header)
{
    const QFileInfo info(fileName);
    if (!info.exists() && !info.isSymLink())
        return header + "\r\n";
    return TStringList::ReadFileBytes(fileName);
}

// An export is all or nothing: a file that cannot be read ends it with the file's message.
template <class TLog>
void readWhole(TLog &log)
{
    if (const TFileResult read = log.Load(); !read.Ok())
        throw EPlatformError(read.Message(), read.Reason());
    if (log.Failed())
        throw EPlatformError(log.LoadError());
}

void exportJson(const std::vector<TGameRecord> &games, const QString &dataFolder, const TExportOwner &owner,
                const QString &target)
{
    TClickLog clickLog(dataFolder);
    readWhole(clickLog);
    const std::vector<TGameReport> reports = ExportReports(games, clickLog.Games(), owner);
    TTarget out(target);
    out.Write("[");
    for (size_t i = 0; i < reports.size(); ++i) {
        out.Write(i ? ",\n" : "\n");
        out.Write(reports[i].ToJson());
    }
    out.Write(reports.empty() ? "]\n" : "\n]\n");
    out.Commit();
}

void exportCsv(THistory &history, const QString &dataFolder, const QString &target)
{
    // Both files are read (and the click log checked) before either copy is written.
    readWhole(history);
    ReadLatestClicks(dataFolder, 0);
    const QByteArray games = fileAsItIs(history.FileName(), THistory::Header);
    const QByteArray clicks = fileAsItIs(TClickLog(dataFolder).FileName(), TClickLog::Header);
    TTarget gamesOut(target);
    gamesOut.Write(games);
    TTarget clicksOut(ClicksFileBeside(target));
    clicksOut.Write(clicks);
    gamesOut.Commit();
    clicksOut.Commit();
}
}

std::optional<TExportFormat> ExportFormatOf(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QStringLiteral("json"))
        return TExportFormat::Json;
    if (suffix == QStringLiteral("csv"))
        return TExportFormat::Csv;
    return std::nullopt;
}

QString ClicksFileBeside(const QString &gamesFile)
{
    const QFileInfo info(gamesFile);
    const QString suffix = info.suffix();
    const QString base = suffix.isEmpty() ? gamesFile : gamesFile.chopped(suffix.size() + 1);
    return base + QStringLiteral("-clicks") + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

TGameReport ExportReport(const TGameRecord &game, std::vector<TClick> clicks, const TExportOwner &owner)
{
    TGameReport report;
    report.ProgramName = owner.ProgramName;
    report.ProgramVersion = owner.ProgramVersion;
    report.Game = QUuid::createUuidV5(ExportNamespace, game.FinishedText());
    report.Played = game;
    report.Clicks = std::move(clicks);
    report.Nickname = owner.Nickname;
    report.PublicKey = owner.PublicKey;
    return report;
}

std::vector<TGameReport> ExportReports(const std::vector<TGameRecord> &games, std::vector<TGameClicks> clickGames,
                                       const TExportOwner &owner)
{
    // Each stamp's click games in log order: two games of one second take them in turn.
    std::map<QByteArray, std::vector<size_t>> byStamp;
    for (size_t i = clickGames.size(); i-- > 0;)
        byStamp[clickGames[i].Finished].push_back(i);
    std::vector<TGameReport> reports;
    reports.reserve(games.size());
    for (const TGameRecord &game : games) {
        std::vector<TClick> clicks;
        const auto found = byStamp.find(game.FinishedText());
        if (found != byStamp.end() && !found->second.empty()) {
            clicks = std::move(clickGames[found->second.back()].Clicks);
            found->second.pop_back();
        }
        reports.push_back(ExportReport(game, std::move(clicks), owner));
    }
    return reports;
}

int ExportGames(THistory &history, const QString &dataFolder, const TExportOwner &owner, const QString &target,
                 TExportFormat format)
{
    // A history that could not be read is not exported as if it were empty.
    readWhole(history);
    if (format == TExportFormat::Csv)
        exportCsv(history, dataFolder, target);
    else
        exportJson(history.Games(), dataFolder, owner, target);
    return int(history.Games().size());
}

int ExportGames(const QString &dataFolder, const TExportOwner &owner, const QString &target, TExportFormat format)
{
    THistory history(dataFolder);
    return ExportGames(history, dataFolder, owner, target, format);
}
