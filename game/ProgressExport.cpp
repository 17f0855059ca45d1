#include "ProgressExport.h"

#include "Boxes.h"
#include "GameKey.h"
#include "Progress.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

TExportOwner ExportOwnerOf(const QString &appPath, const QString &nickname)
{
    TExportOwner owner;
    owner.ProgramName = QStringLiteral("Zelvix Tazmo");
    owner.ProgramVersion = QStringLiteral(TAZMO_VERSION);
    // A record names its player in a short text: "-" for no nickname, as the details file keeps it.
    owner.Nickname = nickname.trimmed().isEmpty() ? QStringLiteral("-") : nickname.left(TGameReport::MaxTextLength);
    if (owner.Nickname.back().isHighSurrogate())
        owner.Nickname.chop(1);
    // A record names its install's key: the first export makes it, as the first send would.
    if (const TFileValue<TGameKey> key = TGameKey::LoadOrCreate(appPath + QString::fromLatin1(TGameKey::FileName)); key.Ok())
        owner.PublicKey = key->PublicKey();
    else
        owner.KeyProblem = key.Message();
    return owner;
}

void TfrmProgress::btnExportClick()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString file = Boxes().ChooseSaveFile(
        this, QStringLiteral("Export your games"), QDir(folder).filePath(QStringLiteral("tazmo-games.json")),
        {QStringLiteral("JSON, a record per game (*.json)"), QStringLiteral("CSV, the history and the click log (*.csv)")});
    if (file.isEmpty())
        return;
    const std::optional<TExportFormat> format = ExportFormatOf(file);
    if (!format) {
        Boxes().ShowMessage(QStringLiteral("Name the file with .json or .csv at the end: ") + file);
        return;
    }
    const QString clicks = ClicksFileBeside(file);
    if (*format == TExportFormat::Csv && QFileInfo::exists(clicks)
        && Boxes().Confirm(clicks + QStringLiteral(" already exists.\r\nDo you want to replace it?"), TConfirmButtons::OkCancel)
               != TModalResult::Ok)
        return;
    int games = 0;
    const TFileResult exported =
        ExportGames(history, appPath, ExportOwnerOf(appPath, Nickname ? Nickname() : QString()), file, *format, games);
    // An export that could not be made is told like one that was: what became of it.
    if (!exported.Ok()) {
        Boxes().ShowMessage(exported.Reason().isEmpty() ? exported.Message()
                                                        : exported.Message() + QStringLiteral(":\r\n") + exported.Reason());
        return;
    }
    const QString what = QStringLiteral("%1 game%2").arg(games).arg(games == 1 ? QString() : QStringLiteral("s"));
    Boxes().ShowMessage(*format == TExportFormat::Csv
                            ? QStringLiteral("%1 exported to %2, their clicks to %3").arg(what, file, clicks)
                            : QStringLiteral("%1 exported to %2").arg(what, file));
}
