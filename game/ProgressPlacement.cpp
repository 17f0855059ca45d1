#include "ProgressPlacement.h"

#include "Progress.h"

#include <QWindow>
#include <algorithm>
#include <utility>
#include <vector>

namespace {
// The least the window needs beside the main window to open as it is meant to be.
constexpr QSize LeastSize(560, 480);
constexpr int PlaceGap = 8;

// The frame the window manager drew around a shown window, as it reports it now: the widget's
// own record of it may date from before the window was framed.
QMargins frameMarginsOf(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// Of a strip of the screen, the part the window takes: as much as it wants, against `toward`.
QRect fitIn(const QRect &strip, const QSize &wanted, const QRect &toward, Qt::Edge hug)
{
    const int w = std::min(wanted.width(), strip.width()), h = std::min(wanted.height(), strip.height());
    const int x = hug == Qt::LeftEdge ? strip.left()
        : hug == Qt::RightEdge        ? strip.right() - w + 1
                                      : std::clamp(toward.left(), strip.left(), strip.right() - w + 1);
    const int y = hug == Qt::TopEdge ? strip.top()
        : hug == Qt::BottomEdge      ? strip.bottom() - h + 1
                                     : std::clamp(toward.top(), strip.top(), strip.bottom() - h + 1);
    return QRect(x, y, w, h);
}

// The four strips of the screen beside `around`, each paired with the edge the window keeps to.
std::vector<std::pair<QRect, Qt::Edge>> stripsBeside(const QRect &screen, const QRect &around)
{
    return {
        {QRect(QPoint(around.right() + 1 + PlaceGap, screen.top()), screen.bottomRight()), Qt::LeftEdge},
        {QRect(screen.topLeft(), QPoint(around.left() - 1 - PlaceGap, screen.bottom())), Qt::RightEdge},
        {QRect(QPoint(screen.left(), around.bottom() + 1 + PlaceGap), screen.bottomRight()), Qt::TopEdge},
        {QRect(screen.topLeft(), QPoint(screen.right(), around.top() - 1 - PlaceGap)), Qt::BottomEdge},
    };
}

}

QRect PlaceBeside(const QRect &screen, const QRect &mainFrame, const QRect &playfield, const QSize &wanted,
                  const QSize &least)
{
    for (const auto &[strip, hug] : stripsBeside(screen, mainFrame))
        if (strip.width() >= LeastSize.width() && strip.height() >= LeastSize.height())
            return fitIn(strip, wanted, mainFrame, hug);
    // No side has room for the window as it is meant to be: the largest side that holds it at
    // all, narrower. No part of the main window is covered: neither its playfield nor its score column.
    QRect best;
    for (const auto &[strip, hug] : stripsBeside(screen, mainFrame)) {
        if (strip.width() < least.width() || strip.height() < least.height())
            continue;
        const QRect place = fitIn(strip, wanted, mainFrame, hug);
        if (qint64(place.width()) * place.height() > qint64(best.width()) * best.height())
            best = place;
    }
    return best.intersects(playfield) ? QRect() : best;
}

void TfrmProgress::PlaceOn(const QRect &screen)
{
    if (!mainWindow || !playfield)
        return;
    // This window's frame is taken to be as wide as the main window's: the same window manager
    // draws both. Its own is fitted in once it has one (fitFrame).
    const QMargins frame = frameMarginsOf(mainWindow);
    const QRect mainFrame = mainWindow->geometry().marginsAdded(frame);
    const QRect field(playfield->mapToGlobal(QPoint(0, 0)), playfield->size());
    const QRect place = PlaceBeside(screen, mainFrame, field, ProgressSize::Wanted.grownBy(frame), ProgressSize::Minimum.grownBy(frame));
    if (place.isEmpty())
        return;
    resize(place.marginsRemoved(frame).size());
    move(place.topLeft());
    placed = place;
}

void TfrmProgress::fitFrame()
{
    if (placed.isNull())
        return;
    const QMargins margins = frameMarginsOf(this);
    // Not framed yet: the window manager has still to report this window's own frame.
    if (margins.isNull())
        return;
    const QRect place = placed;
    placed = QRect();
    if (geometry().marginsAdded(margins) == place)
        return;
    // Its frame differs from the main window's (a handle to resize it by): fitted into the place taken.
    resize(place.marginsRemoved(margins).size().expandedTo(minimumSize()));
    move(place.topLeft());
}
