#pragma once
// A push button that tells its click handler the time stamp of the input event that clicked it.
#include <QPushButton>
#include <optional>

class TButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    // While a click is handled: the own time stamp of the release or key that made it; none
    // for a click the program made, or an event without a stamp.
    std::optional<quint64> ClickStamp() const { return current; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    template <typename Event, typename Handle>
    void during(Event *event, Handle handle);

    std::optional<quint64> current;
};
