#pragma once
// The application object: the title, and a last guard around Qt's event delivery so that no
// failure ever leaves a handler through Qt.
#include <QApplication>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    void SetTitle(const QString &title);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The windows' font, "MS Sans Serif" 11 pixels high, and a substitute of the same metrics
// where it is missing.
QFont FormFont();
void UseFormFontSubstitutes();
