#include "Application.h"

#include "Boxes.h"
#include "Guard.h"

#include <QFont>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    UseFormFontSubstitutes();
}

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

void UseFormFontSubstitutes()
{
    // The windows are laid out for "MS Sans Serif" at 11 pixels; where it is missing, a font of
    // the same metrics keeps the texts inside their boxes.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                                QStringLiteral("Liberation Sans")});
}

QFont FormFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}
