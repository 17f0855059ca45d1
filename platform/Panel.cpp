#include "Panel.h"

#include "Guard.h"

#include <QMouseEvent>
#include <QPainter>

TPanel::TPanel(QWidget *parent) : QWidget(parent), color(palette().color(QPalette::Window))
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPanel::SetColor(const QColor &newColor)
{
    if (color == newColor)
        return;
    color = newColor;
    update();
}

void TPanel::SetCaption(const QString &text)
{
    if (caption == text)
        return;
    caption = text;
    update();
}

void TPanel::SetBevel(TBevel bevel, int width)
{
    bevelOuter = bevel;
    bevelWidth = width;
    update();
}

void TPanel::SetAlignment(Qt::Alignment newAlignment)
{
    alignment = newAlignment;
    update();
}

void TPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, color);
    if (bevelOuter != TBevel::None) {
        const QColor light = Qt::white;
        const QColor dark = QColor(128, 128, 128);
        const QColor &topLeft = bevelOuter == TBevel::Raised ? light : dark;
        const QColor &bottomRight = bevelOuter == TBevel::Raised ? dark : light;
        for (int i = 0; i < bevelWidth; ++i) {
            const QRect b = r.adjusted(i, i, -i, -i);
            painter.setPen(topLeft);
            painter.drawLine(b.topLeft(), b.topRight());
            painter.drawLine(b.topLeft(), b.bottomLeft());
            painter.setPen(bottomRight);
            painter.drawLine(b.bottomLeft(), b.bottomRight());
            painter.drawLine(b.topRight(), b.bottomRight());
        }
    }
    if (!caption.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        const int margin = bevelOuter == TBevel::None ? 0 : bevelWidth + 1;
        painter.drawText(r.adjusted(margin, 0, -margin, 0), int(alignment | Qt::AlignVCenter), caption);
    }
}

void TPanel::mousePressEvent(QMouseEvent *event)
{
    pressed = event->button() == Qt::LeftButton;
}

void TPanel::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed = false;
    if (!click)
        return;
    const TPanelClick made{event->timestamp(), event->position().toPoint()};
    // Copy first: the handler may remove itself (and with it this very function object).
    TClickEvent handler = OnClick ? OnClick : OnIdleClick;
    if (handler)
        Guard([&] { handler(this, made); });
}
