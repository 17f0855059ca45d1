#pragma once
// What the main routine does around the windows: the command line, read before any window
// exists, and the start-up problems of the data folder and the settings file.
#include "FileResult.h"

#include <optional>
#include <vector>

class QString;

// --help and --version print the program's name, version and data folder, --help-all Qt's
// options as well; an unknown option, an argument, or one of Qt's options without its value
// is refused with one line on stderr. Qt's own options are left to the application object.
// Returns the exit code when the program stops here (0, or 2 for a refused command line),
// nothing when it goes on to start.
std::optional<int> HandleCommandLine(int argc, char **argv);

// Without a data folder (no HOME for the per-user one) nothing could be kept: says so on
// stderr and in the application error box and returns the exit code 1, before anything is
// read or written. Nothing when the data folder is known. Needs the application object.
std::optional<int> RefuseWithoutDataFolder();

// Makes the data folder on first start and keeps the data files of earlier runs readable by
// their owner only; what went wrong with the folder (the folder's problem first) and with the
// settings file, each a result naming the folder or the settings file.
std::vector<TFileResult> StartupFileProblems(const QString &dataFolder);
// StartupFileProblems(), each shown once with ShowFileProblem(). Whether the data folder is there to use.
bool ShowStartupProblems(const QString &dataFolder);

// What changed about the install's key, in plain boxes (KeyIdentityNotices()). It takes the
// mail part, so the main routine calls it once the main window has first shown; it loads
// nothing when the data folder holds neither a key file nor its remembered public half.
void ShowKeyNotices(const QString &dataFolder);
