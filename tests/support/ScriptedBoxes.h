#pragma once
// Scripted boxes: every box the program shows is recorded, answers come from a queue, and a
// box that the test did not expect fails the test (through KitFailure). Installed for the
// lifetime of the object.
#include "Boxes.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

class QDialog;

class ScriptedBoxes : public TBoxes {
public:
    struct Shown {
        enum Kind { Message, Confirm, Error, Modal, SaveFile } kind;
        QString text;  // the window title for Modal, the caption for SaveFile
        TConfirmButtons buttons = TConfirmButtons::YesNo;
        QString details = QString();  // what the box keeps behind "Show Details..."
        QString extraButton = QString();  // a plain message's button beside OK, if it has one
    };
    // Acts on a modal window while it runs its own modal loop; must end it (accept, reject,
    // done, or a click on a button that closes it).
    using ModalScript = std::function<void(QDialog &window)>;

    ScriptedBoxes();
    ~ScriptedBoxes() override;

    // Answers for the next confirmation boxes, in order. With a stamp the answer comes as an
    // input event carrying it, which the application-wide filter sees as the player's answer.
    void QueueAnswer(TModalResult answer, std::optional<quint64> stamp = std::nullopt)
    {
        answers.push_back({answer, stamp});
    }
    // Answers for the next plain boxes with a button beside OK, in order: true presses that
    // button. Without an answer the player presses OK.
    void QueueButtonAnswer(bool pressed) { buttonAnswers.push_back(pressed); }
    // Files chosen in the next save-file dialogs, in order; an empty one cancels.
    void QueueSaveFile(const QString &fileName) { saveFiles.push_back(fileName); }
    // Scripts for the next modal windows, in order.
    void QueueModal(ModalScript script) { modals.push_back(std::move(script)); }
    // Runs during the next plain message box (for example, to check the state meanwhile).
    void OnNextMessage(std::function<void()> action) { messageActions.push_back(std::move(action)); }
    // Runs at every confirmation box before it is answered (for example, to check the state meanwhile).
    std::function<void(const QString &text)> OnConfirm;
    // Answers the confirmation boxes that no queued answer is left for (a player going through
    // many games); unset, such a box is unexpected.
    std::function<TModalResult(const QString &text, TConfirmButtons buttons)> AnswerBy;
    // Plain messages and error boxes are expected by default; turn that off to fail on them.
    bool AllowMessages = true;
    bool AllowErrors = false;

    std::vector<Shown> Log;
    QStringList Messages() const;  // plain message texts, in order
    QStringList Errors() const;    // error box texts, in order
    QStringList Confirms() const;  // confirmation texts, in order
    QStringList Details() const;   // the details of every message and error box, in order
    int PendingAnswers() const { return int(answers.size()); }
    int PendingModals() const { return int(modals.size()); }

    void ShowMessage(const QString &text) override;
    void ShowMessage(const QString &text, const QString &details) override;
    bool ShowMessageWithButton(const QString &text, const QString &button) override;
    TModalResult Confirm(const QString &text, TConfirmButtons buttons) override;
    void ShowError(const QString &text) override;
    void ShowError(const QString &text, const QString &details) override;
    TModalResult ShowModal(QDialog &window) override;
    QString ChooseSaveFile(QWidget *parent, const QString &caption, const QString &suggested,
                           const QStringList &filters) override;
    QString LastSuggestedFile;  // what the last save-file dialog offered
    QStringList LastFilters;

private:
    QStringList textsOf(Shown::Kind kind) const;
    void runMessageAction();
    struct Answer {
        TModalResult result;
        std::optional<quint64> stamp;
    };
    std::deque<Answer> answers;
    std::deque<bool> buttonAnswers;
    std::deque<ModalScript> modals;
    std::deque<QString> saveFiles;
    std::deque<std::function<void()>> messageActions;
};
