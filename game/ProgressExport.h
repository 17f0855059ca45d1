#pragma once
// What the exported records say of who played them.
#include "GameExport.h"

#include <QString>

// The program and the player the exported records name: the nickname given ("-" for none) and
// the install's key, made now when there is none yet; none when it can be neither read nor made.
TExportOwner ExportOwnerOf(const QString &appPath, const QString &nickname);
