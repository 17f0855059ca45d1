#pragma once
// Input events with time stamps of the caller's choosing, delivered through the application as
// the platform delivers the player's, so that the program times them as it would a player's.
#include <QPoint>
#include <QtGlobal>
#include <optional>

class QWidget;

// A left-button press and release on `widget` at `pos` (its centre when none), both carrying
// `stamp` as their own time stamp.
void StampedClick(QWidget *widget, quint64 stamp, std::optional<QPoint> pos = std::nullopt);
// A key pressed and released on `widget`, both events stamped `stamp`.
void StampedKey(QWidget *widget, int key, quint64 stamp);
// A key press that reaches no widget, only the application-wide event filters: the event with
// which a scripted box is answered.
void StampedAnswerEvent(quint64 stamp);
