#include "ScriptedBoxes.h"

#include "InputEvents.h"
#include "KitFailure.h"
#include "StampedInput.h"
#include "WhenReady.h"

#include <QDialog>

ScriptedBoxes::ScriptedBoxes()
{
    SetBoxes(this);
}

ScriptedBoxes::~ScriptedBoxes()
{
    SetBoxes(nullptr);
    if (!answers.empty())
        KitFailure(QStringLiteral("%1 confirmation answer(s) never used").arg(answers.size()));
    if (!modals.empty())
        KitFailure(QStringLiteral("%1 modal script(s) never used").arg(modals.size()));
    if (!buttonAnswers.empty())
        KitFailure(QStringLiteral("%1 button answer(s) never used").arg(buttonAnswers.size()));
    if (!saveFiles.empty())
        KitFailure(QStringLiteral("%1 save-file answer(s) never used").arg(saveFiles.size()));
}

QStringList ScriptedBoxes::textsOf(Shown::Kind kind) const
{
    QStringList texts;
    for (const Shown &s : Log)
        if (s.kind == kind)
            texts << s.text;
    return texts;
}

QStringList ScriptedBoxes::Messages() const { return textsOf(Shown::Message); }
QStringList ScriptedBoxes::Errors() const { return textsOf(Shown::Error); }
QStringList ScriptedBoxes::Confirms() const { return textsOf(Shown::Confirm); }

QStringList ScriptedBoxes::Details() const
{
    QStringList details;
    for (const Shown &s : Log)
        if (s.kind == Shown::Message || s.kind == Shown::Error)
            details << s.details;
    return details;
}

void ScriptedBoxes::ShowMessage(const QString &text)
{
    ShowMessage(text, QString());
}

void ScriptedBoxes::ShowMessage(const QString &text, const QString &details)
{
    Log.push_back({Shown::Message, text, TConfirmButtons::YesNo, details});
    if (!AllowMessages)
        KitFailure(QStringLiteral("unexpected message box: ") + text);
    runMessageAction();
}

bool ScriptedBoxes::ShowMessageWithButton(const QString &text, const QString &button)
{
    Log.push_back({Shown::Message, text, TConfirmButtons::YesNo, QString(), button});
    if (!AllowMessages)
        KitFailure(QStringLiteral("unexpected message box: ") + text);
    runMessageAction();
    if (buttonAnswers.empty())
        return false;
    const bool pressed = buttonAnswers.front();
    buttonAnswers.pop_front();
    return pressed;
}

void ScriptedBoxes::runMessageAction()
{
    if (!messageActions.empty()) {
        auto action = std::move(messageActions.front());
        messageActions.pop_front();
        action();
    }
}

TModalResult ScriptedBoxes::Confirm(const QString &text, TConfirmButtons buttons)
{
    Log.push_back({Shown::Confirm, text, buttons});
    if (OnConfirm)
        OnConfirm(text);
    if (answers.empty() && AnswerBy)
        return AnswerBy(text, buttons);
    if (answers.empty()) {
        KitFailure(QStringLiteral("unexpected confirmation box: ") + text);
        return buttons == TConfirmButtons::YesNo ? TModalResult::No : TModalResult::Cancel;
    }
    const Answer answer = answers.front();
    answers.pop_front();
    if (answer.stamp) {
        StampedAnswerEvent(*answer.stamp);
        InputEvents().NoteAnswer();
    }
    return answer.result;
}

void ScriptedBoxes::ShowError(const QString &text)
{
    ShowError(text, QString());
}

void ScriptedBoxes::ShowError(const QString &text, const QString &details)
{
    Log.push_back({Shown::Error, text, TConfirmButtons::YesNo, details});
    if (!AllowErrors)
        KitFailure(QStringLiteral("unexpected error box: ") + text);
}

TModalResult ScriptedBoxes::ShowModal(QDialog &window)
{
    Log.push_back({Shown::Modal, window.windowTitle()});
    if (modals.empty()) {
        KitFailure(QStringLiteral("unexpected modal window: ") + window.windowTitle());
        return TModalResult::Cancel;
    }
    ModalScript script = std::move(modals.front());
    modals.pop_front();
    // The script runs inside the window's own modal loop, as a player would act, once the
    // window has finished getting ready.
    QPointer<TWhenReady> pending = WhenReady(window, [&window, script] {
        script(window);
        if (window.isVisible()) {
            KitFailure(QStringLiteral("modal script left the window open: ") + window.windowTitle());
            window.reject();
        }
    });
    window.exec();
    // The window closed before the player got to act (the program closed it): nothing is left
    // to run later.
    delete pending.data();
    return ModalResultOf(window);
}

QString ScriptedBoxes::ChooseSaveFile(QWidget *, const QString &caption, const QString &suggested,
                                      const QStringList &filters)
{
    Log.push_back({Shown::SaveFile, caption});
    LastSuggestedFile = suggested;
    LastFilters = filters;
    if (saveFiles.empty()) {
        KitFailure(QStringLiteral("unexpected save-file dialog: ") + caption);
        return {};
    }
    const QString chosen = saveFiles.front();
    saveFiles.pop_front();
    return chosen;
}
