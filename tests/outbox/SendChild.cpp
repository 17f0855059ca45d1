// The end of a game as the program runs it, in a child process of the tests that end it in
// the middle of a send: the main routine's application, windows and signal handling, and the
// submission window offered a score. The player's part is fixed: "Send your score" pressed as
// soon as the window is ready, OK to every question; every box's text goes to the standard
// output instead of waiting for an answer.
//
//   outbox_send_child FOLDER send SCORE SEND_PORT   the window connects where the settings say
//                                                    (TAZMO_SMTP_PORT), the mail goes to SEND_PORT
//   outbox_send_child FOLDER deliver                 the window is closed as soon as it is ready:
//                                                    what it found in the outbox has gone out
#include "Application.h"
#include "Boxes.h"
#include "PlayerRecord.h"
#include "ProgramWindows.h"
#include "SendScore.h"
#include "SendScorePeer.h"

#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {
void say(const QString &what, const QString &text)
{
    std::printf("%s %s\n", qPrintable(what), qPrintable(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" "))));
    std::fflush(stdout);
}

class AnsweringBoxes final : public TBoxes {
public:
    void ShowMessage(const QString &text) override { say(QStringLiteral("BOX"), text); }
    bool ShowMessageWithButton(const QString &text, const QString &) override
    {
        say(QStringLiteral("BOX"), text);
        return false;
    }
    TModalResult Confirm(const QString &text, TConfirmButtons buttons) override
    {
        say(QStringLiteral("CONFIRM"), text);
        return buttons == TConfirmButtons::YesNo ? TModalResult::Yes : TModalResult::Ok;
    }
    void ShowError(const QString &text) override { say(QStringLiteral("ERROR"), text); }
    TModalResult ShowModal(QDialog &window) override
    {
        window.exec();
        return ModalResultOf(window);
    }
};
}

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Zelvix Tazmo"));
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString folder = args[1];
    const bool deliver = args[2] == QLatin1String("deliver");
    const int score = args.value(3).toInt();
    const quint16 sendPort = quint16(args.value(4).toUInt());

    AnsweringBoxes boxes;
    SetBoxes(&boxes);
    TfrmMain::TOptions options;
    options.Settings = TSettings::FromEnvironment();
    options.AppPath = folder;
    TProgramWindows windows(options);
    windows.EndOnSignals(app);

    TUserInfo player;
    SetEntries(player, {QStringLiteral("Ann Example"), QStringLiteral("annie"), QStringLiteral("ann@example.org"),
                        QStringLiteral("-"), QStringLiteral("-")});
    player.Valid = true;
    TfrmSendScore &window = SendScoreWindow(options.Settings);
    QObject::connect(&window, &TfrmSendScore::ready, &window, [&] {
        if (deliver) {
            window.reject();
            return;
        }
        Peer(window).NMSMTP1().Port = sendPort;
        QTimer::singleShot(0, &window, [&] {
            say(QStringLiteral("PRESSED"), QString());
            Peer(window).btnSendScore()->click();
        });
    });
    const TModalResult result = window.Offer(score, player, folder);
    say(QStringLiteral("OFFER"), result == TModalResult::Ok ? QStringLiteral("OK") : QStringLiteral("Cancel"));
    windows.Close();
    return 0;
}
