#include "OpenWithShell.h"

#include "Shell.h"

void OpenWithShell(const QString &Text)
{
    // The shell is handed at most 79 characters; a longer text is cut there.
    ShellOpen(Text.left(79));
}
