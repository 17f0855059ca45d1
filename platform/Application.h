#pragma once
// The application object: the title, and a last guard around Qt's event delivery so that no
// failure ever leaves a handler through Qt.
#include <QApplication>
#include <functional>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    void SetTitle(const QString &title);
    bool notify(QObject *receiver, QEvent *event) override;
    // SIGTERM, SIGHUP and SIGINT run action from the event loop (a log-out, a closed terminal
    // or session, Ctrl+C), so that the program can end the way closing its window does. Set
    // once, before the loop runs.
    void OnTerminationSignal(std::function<void()> action);

private:
    std::function<void()> terminationAction;
};

// The windows' font, "MS Sans Serif" 11 pixels high, and a substitute of the same metrics
// where it is missing.
QFont FormFont();
void UseFormFontSubstitutes();

// The top left corner that centres a window of the given size in area.
QPoint CentredIn(const QRect &area, const QSize &size);
