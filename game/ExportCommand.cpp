#include "ExportCommand.h"

#include "DataFolder.h"
#include "GameKey.h"
#include "GameExport.h"
#include "ProgressExport.h"
#include "UserInfo_Class.h"

#include <QFileInfo>
#include <QString>
#include <cstdio>

namespace {
void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// The nickname the records name; none when the player record cannot be read.
QString nickname(const QString &folder)
{
    TUserInfo player;
    if (!player.LoadFromDir(folder).Ok())
        return {};
    return player.GetField(TUserInfo::NicNameIndex);
}
}

int ExportFromCommandLine(const QString &program, const QString &target)
{
    const std::optional<TExportFormat> format = ExportFormatOf(target);
    if (!format) {
        print(stderr, QStringLiteral("%1: Export into a .json or a .csv file, not '%2'.\n").arg(program, target));
        return 2;
    }
    const QString folder = DataFolder();
    const QString file = QFileInfo(target).absoluteFilePath();
    int games = 0;
    const TFileResult exported = ExportGames(folder, ExportOwnerOf(folder, nickname(folder)), file, *format, games);
    if (!exported.Ok()) {
        print(stderr, exported.Reason().isEmpty() ? QStringLiteral("%1: %2\n").arg(program, exported.Message())
                                                  : QStringLiteral("%1: %2: %3\n").arg(program, exported.Message(), exported.Reason()));
        return 1;
    }
    // What the window would show at start: here the records just written name the key.
    for (const QString &notice : KeyIdentityNotices(folder))
        print(stderr, QStringLiteral("%1: %2\n").arg(program, QString(notice).replace(QStringLiteral("\r\n"), QStringLiteral(" "))));
    const QString what = QStringLiteral("%1 game%2").arg(games).arg(games == 1 ? QString() : QStringLiteral("s"));
    print(stdout, *format == TExportFormat::Csv
                      ? QStringLiteral("%1 exported to %2, their clicks to %3\n").arg(what, file, ClicksFileBeside(file))
                      : QStringLiteral("%1 exported to %2\n").arg(what, file));
    return 0;
}
