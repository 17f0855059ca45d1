#include "Shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
TShellOpener opener;
}

void ShellOpen(const QString &target)
{
    if (opener) {
        opener(target);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromUserInput(target));
}

void SetShellOpener(TShellOpener newOpener)
{
    opener = std::move(newOpener);
}
