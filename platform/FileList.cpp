#include "FileList.h"

#include "Errors.h"

#include <QDir>

void TFileList::SetDirectory(const QString &folder)
{
    if (read && folder == directory)
        return;
    directory = folder;
    Update();
}

void TFileList::Update()
{
    QDir dir(directory.isEmpty() ? QStringLiteral(".") : directory);
    names = dir.entryList({mask}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    read = true;
}

void TFileList::ensureRead()
{
    if (!read)
        Update();
}

int TFileList::Count()
{
    ensureRead();
    return int(names.size());
}

QString TFileList::Item(int index)
{
    ensureRead();
    if (index < 0 || index >= names.size())
        PlatformErrors::ListIndex(index);
    return names.at(index);
}

const QStringList &TFileList::Items()
{
    ensureRead();
    return names;
}
