#pragma once
// Where the data files live. The ordinary build keeps them beside the executable, so a build
// tree or a copied folder stays portable; the packaged build keeps them in the per-user data
// folder, since nothing may be written beside an installed executable. Every data file is
// found through DataFolder(). The data files hold the player's contact details: they are
// readable by their owner only.
#include <QString>

// The folder in use, with its trailing separator; empty when there is none (DataFolderProblem()).
QString DataFolder();
// True for the packaged build, which keeps its files in the per-user data folder.
bool DataFolderIsPerUser();
// The executable's folder, with its trailing separator (needs the application object).
QString ProgramFolder();
// The XDG base folders: $XDG_DATA_HOME, else ~/.local/share; $XDG_CONFIG_HOME, else ~/.config.
// A relative value counts as unset, and without an absolute HOME the default is empty.
QString XdgDataHome();
QString XdgConfigHome();
// $XDG_DATA_HOME/Zelvix/Tazmo/, by default ~/.local/share/Zelvix/Tazmo/; empty without a home.
QString PerUserDataFolder();
// Why the data folder cannot be found, in the user's words; empty when it can.
QString DataFolderProblem();
// From now on every file and folder the program makes is its user's alone (umask 077). The
// main routine calls it before anything is written.
void KeepNewFilesPrivate();
// Creates the folder when it is missing, with every missing parent, each readable by its user
// only; a data folder that exists is made so too, unless it is the program's own folder.
// Returns the user's message when that fails ("Cannot create folder %s"), an empty text otherwise.
QString CreateDataFolder(const QString &folder);

// The outbox of a data folder, and in it the mails the relay refused for good; each ends with
// its separator.
QString OutboxFolder(const QString &dataFolder);
QString RefusedOutboxFolder(const QString &dataFolder);
// A regular file or a folder at path that belongs to this user, not reached through a link,
// loses every permission of group and others (0644 becomes 0600, 0755 becomes 0700). Anything
// else is left alone.
void MakePrivate(const QString &path);
