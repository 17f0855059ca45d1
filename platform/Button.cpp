#include "Button.h"

#include <QKeyEvent>
#include <QMouseEvent>

template <typename Event, typename Handle>
void TButton::during(Event *event, Handle handle)
{
    // The button clicks inside its release (or key) handler, so the stamp holds exactly that long.
    const std::optional<quint64> outer = current;
    current = event->timestamp() ? std::optional<quint64>(event->timestamp()) : std::nullopt;
    handle();
    current = outer;
}

void TButton::mouseReleaseEvent(QMouseEvent *event)
{
    during(event, [&] { QPushButton::mouseReleaseEvent(event); });
}

void TButton::keyPressEvent(QKeyEvent *event)
{
    during(event, [&] { QPushButton::keyPressEvent(event); });
}

void TButton::keyReleaseEvent(QKeyEvent *event)
{
    during(event, [&] { QPushButton::keyReleaseEvent(event); });
}
