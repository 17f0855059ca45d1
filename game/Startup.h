#pragma once
// What the main routine does around the windows: the command line, read before any window
// exists, and the start-up problems of the data folder and the settings file.
#include <optional>

class QString;

// --help and --version print the program's name, version and data folder; an unknown option
// or an argument is refused with one line on stderr. Qt's own options are left to the
// application object. Returns the exit code when the program stops here (0, or 2 for a
// refused command line), nothing when it goes on to start.
std::optional<int> HandleCommandLine(int argc, char **argv);

// Makes the data folder on first start, then shows what went wrong with it and with the
// settings file in the application error box, once each.
void ShowStartupProblems(const QString &dataFolder);
