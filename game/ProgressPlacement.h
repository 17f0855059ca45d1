#pragma once
// Where the progress window opens: beside the main window, never over it.
#include <QRect>
#include <QSize>

namespace ProgressSize {
// The window as the player first sees it.
constexpr QSize Wanted(960, 740);
// The least it can be at all: a column beside the main window on a small screen. Where no side
// of the main window has that much room it is not placed.
constexpr QSize Minimum(120, 240);
}

// Where the progress window goes, as its frame on the screen: beside the main window's frame
// (as the window manager draws it) where the screen has room for it, else the largest side of
// the main window that holds `least`. Never over any part of the main window; nothing (left
// where the window manager puts it) where no side holds `least`. All in screen coordinates.
QRect PlaceBeside(const QRect &screen, const QRect &mainFrame, const QRect &playfield, const QSize &wanted,
                  const QSize &least);
