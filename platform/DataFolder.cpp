#include "DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

QString DataFolder()
{
    return DataFolderIsPerUser() ? PerUserDataFolder() : ProgramFolder();
}

bool DataFolderIsPerUser()
{
#ifdef TAZMO_PER_USER_DATA
    return true;
#else
    return false;
#endif
}

QString ProgramFolder()
{
    return QCoreApplication::applicationDirPath() + u'/';
}

QString PerUserDataFolder()
{
    // The application data location of organisation "Zelvix" and application "Tazmo", built
    // from the generic one because the application's name is its title, "Zelvix Tazmo".
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Zelvix/Tazmo/");
}

QString CreateDataFolder(const QString &folder)
{
    if (QDir().mkpath(folder))
        return {};
    return QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(QDir::cleanPath(folder)));
}
