#include "ScriptedBoxes.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

ScriptedBoxes::ScriptedBoxes()
{
    SetBoxes(this);
}

ScriptedBoxes::~ScriptedBoxes()
{
    SetBoxes(nullptr);
    EXPECT_TRUE(answers.empty()) << answers.size() << " confirmation answer(s) never used";
    EXPECT_TRUE(modals.empty()) << modals.size() << " modal script(s) never used";
    EXPECT_TRUE(buttonAnswers.empty()) << buttonAnswers.size() << " button answer(s) never used";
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
    EXPECT_TRUE(AllowMessages) << "unexpected message box: " << text.toStdString();
    runMessageAction();
}

bool ScriptedBoxes::ShowMessageWithButton(const QString &text, const QString &button)
{
    Log.push_back({Shown::Message, text, TConfirmButtons::YesNo, QString(), button});
    EXPECT_TRUE(AllowMessages) << "unexpected message box: " << text.toStdString();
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
    if (answers.empty()) {
        ADD_FAILURE() << "unexpected confirmation box: " << text.toStdString();
        return buttons == TConfirmButtons::YesNo ? TModalResult::No : TModalResult::Cancel;
    }
    const TModalResult answer = answers.front();
    answers.pop_front();
    return answer;
}

void ScriptedBoxes::ShowError(const QString &text)
{
    ShowError(text, QString());
}

void ScriptedBoxes::ShowError(const QString &text, const QString &details)
{
    Log.push_back({Shown::Error, text, TConfirmButtons::YesNo, details});
    EXPECT_TRUE(AllowErrors) << "unexpected error box: " << text.toStdString();
}

TModalResult ScriptedBoxes::ShowModal(QDialog &window)
{
    Log.push_back({Shown::Modal, window.windowTitle()});
    if (modals.empty()) {
        ADD_FAILURE() << "unexpected modal window: " << window.windowTitle().toStdString();
        return TModalResult::Cancel;
    }
    ModalScript script = std::move(modals.front());
    modals.pop_front();
    // The script runs inside the window's own modal loop, as a player would act, once the
    // window has finished getting ready (a window busy in its show handler says so).
    auto *poll = new QTimer(&window);
    poll->setInterval(1);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, script, poll] {
        if (!window.isVisible() || window.property("tazmoShowing").toBool())
            return;
        poll->stop();
        poll->deleteLater();
        script(window);
        if (window.isVisible()) {
            ADD_FAILURE() << "modal script left the window open: " << window.windowTitle().toStdString();
            window.reject();
        }
    });
    poll->start();
    QPointer<QTimer> pending(poll);
    window.exec();
    // The window closed before the player got to act (the program closed it): nothing is left
    // to run later.
    delete pending.data();
    return ModalResultOf(window);
}
