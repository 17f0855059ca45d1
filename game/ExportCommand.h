#pragma once
// `tazmo --export FILE`: every game and every click written into FILE without a window, as the
// progress window's Export... does.
class QString;

// The exit code: 0 once written, 1 when a file could not be read or written (said on stderr),
// 2 for a file name that is neither .json nor .csv.
int ExportFromCommandLine(const QString &program, const QString &target);
