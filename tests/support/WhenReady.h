#pragma once
// Acting on a modal window as a player would: inside its own modal loop, once it is up and,
// for a window with a ready() signal, once it has said it is ready.
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class TWhenReady : public QObject {
    Q_OBJECT
public:
    // Lives as a child of the window; deleting it drops the action.
    TWhenReady(QDialog &window, std::function<void()> action);

private slots:
    void markReady();

private:
    void check();
    QDialog &window;
    std::function<void()> action;
    QTimer poll;
    bool ready = true;
};

// Runs action once window is ready (see above); the returned watch is null once it has run.
QPointer<TWhenReady> WhenReady(QDialog &window, std::function<void()> action);
