#include "StampedInput.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

namespace {
// Delivered as QTest delivers its own: spontaneous, as if from the window system.
void deliver(QObject *receiver, QEvent &event)
{
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(receiver, &event);
}
}

void StampedClick(QWidget *widget, quint64 stamp, std::optional<QPoint> pos)
{
    const QPoint at = pos.value_or(widget->rect().center());
    const QPointF global = widget->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    press.setTimestamp(stamp);
    deliver(widget, press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    release.setTimestamp(stamp);
    deliver(widget, release);
}

void StampedKey(QWidget *widget, int key, quint64 stamp)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    press.setTimestamp(stamp);
    deliver(widget, press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    release.setTimestamp(stamp);
    deliver(widget, release);
}

void StampedAnswerEvent(quint64 stamp)
{
    static QObject nobody;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    press.setTimestamp(stamp);
    deliver(&nobody, press);
}
