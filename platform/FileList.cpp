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
    read = true;
    // Until it is pointed at a folder the list has nothing to show.
    if (directory.isEmpty()) {
        names.clear();
        return;
    }
    QDir dir(directory);
    names = dir.entryList({mask}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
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
