#include "WhenReady.h"

#include <QMetaMethod>

TWhenReady::TWhenReady(QDialog &window, std::function<void()> action)
    : QObject(&window), window(window), action(std::move(action))
{
    const QMetaObject *meta = window.metaObject();
    const int readySignal = meta->indexOfSignal("ready()");
    if (readySignal >= 0) {
        ready = false;
        QObject::connect(&window, meta->method(readySignal), this,
                         metaObject()->method(metaObject()->indexOfSlot("markReady()")));
    }
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, this, [this] { check(); });
    poll.start();
}

void TWhenReady::markReady()
{
    ready = true;
}

void TWhenReady::check()
{
    if (!window.isVisible() || !ready)
        return;
    poll.stop();
    // The action may spin an event loop that deletes this watch: it runs from here.
    const std::function<void()> run = std::move(action);
    deleteLater();
    run();
}

QPointer<TWhenReady> WhenReady(QDialog &window, std::function<void()> action)
{
    return new TWhenReady(window, std::move(action));
}
