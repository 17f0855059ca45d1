#pragma once
// The player's input as the platform delivered it. An application-wide event filter sees every
// press, release and key with its own time stamp, so that the answer to a box is timed from the
// event that gave it, not from when the program got round to it.
#include <QObject>
#include <optional>

class TInputEvents : public QObject {
    Q_OBJECT
public:
    // A mark for AnswerSince: how many input events have been seen so far.
    quint64 Serial() const { return serial; }
    // The input event seen last gives a box its answer: the boxes call this the moment their
    // answer is decided, which is inside the delivery of the click or key that decided it.
    void NoteAnswer();
    // The time stamp of the input event that answered a box after `mark` was taken; none when no
    // input event did (a box closed by the program) or it carried no time stamp.
    std::optional<quint64> AnswerSince(quint64 mark) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TInputEvents(QObject *parent) : QObject(parent) {}
    friend TInputEvents &InputEvents();

    quint64 serial = 0;
    quint64 lastStamp = 0;
    quint64 answerSerial = 0;
    quint64 answerStamp = 0;
};

// The application's filter, installed the first time it is asked for.
TInputEvents &InputEvents();
