#include "Application.h"

#include "Boxes.h"
#include "Guard.h"

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

void TApplication::SetTitle(const QString &title)
{
    SetApplicationTitle(title);
    setApplicationName(title);
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    bool handled = false;
    Guard([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
