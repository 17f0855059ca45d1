#pragma once
// A player record for tests, filled in memory instead of loaded from a file.
#include "UserInfo_Class.h"

#include <QStringList>

// Makes the record's entries exactly these.
inline void SetEntries(TUserInfo &info, const QStringList &entries)
{
    info.Fields.Clear();
    for (const QString &entry : entries)
        info.Fields.Add(entry);
}

// A record holding exactly these entries, as a load of such a file would leave it.
inline TUserInfo recordOf(const QStringList &entries)
{
    TUserInfo info;
    SetEntries(info, entries);
    return info;
}
