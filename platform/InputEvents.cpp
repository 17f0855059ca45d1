#include "InputEvents.h"

#include <QCoreApplication>
#include <QInputEvent>
#include <QPointer>

void TInputEvents::NoteAnswer()
{
    answerSerial = serial;
    answerStamp = lastStamp;
}

std::optional<quint64> TInputEvents::AnswerSince(quint64 mark) const
{
    if (answerSerial <= mark || answerStamp == 0)
        return std::nullopt;
    return answerStamp;
}

bool TInputEvents::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        ++serial;
        lastStamp = static_cast<const QInputEvent *>(event)->timestamp();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

TInputEvents &InputEvents()
{
    // Owned by the application, so that it goes before the application does.
    static QPointer<TInputEvents> filter;
    if (!filter) {
        filter = new TInputEvents(QCoreApplication::instance());
        if (QCoreApplication *app = QCoreApplication::instance())
            app->installEventFilter(filter);
    }
    return *filter;
}
