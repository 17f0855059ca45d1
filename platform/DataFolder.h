#pragma once
// Where the data files live. The ordinary build keeps them beside the executable, so a build
// tree or a copied folder stays portable; the packaged build keeps them in the per-user data
// folder, since nothing may be written beside an installed executable. Every data file is
// found through DataFolder().
#include <QString>

// The folder in use, with its trailing separator.
QString DataFolder();
// True for the packaged build, which keeps its files in the per-user data folder.
bool DataFolderIsPerUser();
// The executable's folder, with its trailing separator (needs the application object).
QString ProgramFolder();
// $XDG_DATA_HOME/Zelvix/Tazmo/, by default ~/.local/share/Zelvix/Tazmo/.
QString PerUserDataFolder();
// Creates the folder when it is missing. Returns the user's message when that fails ("Cannot
// create folder %s"), an empty text otherwise.
QString CreateDataFolder(const QString &folder);
