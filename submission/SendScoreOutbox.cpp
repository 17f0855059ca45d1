// The submission window's outbox: a score the player chose to send is kept when the relay
// cannot take it now, and the kept ones go out first whenever the window is connected.
#include "SendScore.h"

#include "Boxes.h"
#include "Guard.h"
#include "Log.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>

namespace {
QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}
}

void TfrmSendScore::ConnectAtShowing()
{
    const QPointer<TfrmSendScore> self(this);
    try {
        NMSMTP1.Connect();
    } catch (const ESmtpError &e) {
        // A window closed while it connected has nothing more to say.
        if (!self || !isVisible())
            throw;
        Boxes().ShowMessage(QStringLiteral("Connection With Zelvix Server Failed"), e.Message());
        connectionTold = true;
        // The score can still be sent: it is kept when the server stays away. The showing
        // goes on, so that a kept mail carries the companion lines too.
        btnSendScore->setEnabled(true);
    }
}

// The outbox's boxes may carry a server's whole reply or a long list of files: ShowMessageText
// shows their beginning and keeps the whole behind "Show Details...".
void TfrmSendScore::SendWaiting()
{
    if (!NMSMTP1.Connected())
        return;
    outbox.SetFolder(AppPath);
    const TOutbox::TScan scan = outbox.Scan(settings.ScoreMailbox);
    TellPassedOver(scan.Passed);
    if (scan.Waiting.isEmpty())
        return;

    // The kept mails go first: the new one waits until they are through.
    const QPointer<TfrmSendScore> self(this);
    const bool enabled = btnSendScore->isEnabled();
    btnSendScore->setEnabled(false);
    const auto restore = qScopeGuard([&] {
        if (self)
            btnSendScore->setEnabled(enabled);
    });
    int sent = 0;
    for (const TOutbox::TEntry &entry : scan.Waiting) {
        const TKeptSend outcome = SendKept(entry, self);
        if (outcome == TKeptSend::Stop)
            break;
        if (outcome == TKeptSend::Sent)
            ++sent;
    }
    if (sent > 0)
        SetStatus(sent == 1 ? QStringLiteral("1 waiting score sent") : QStringLiteral("%1 waiting scores sent").arg(sent));
}

void TfrmSendScore::TellPassedOver(const QList<TOutbox::TPassed> &files)
{
    QStringList passed;
    for (const TOutbox::TPassed &file : files)
        if (outbox.FirstReport(file.Path))
            passed << QStringLiteral("%1 (%2)").arg(shown(file.Path), file.Reason);
    if (!passed.isEmpty())
        ShowMessageText(QStringLiteral("These files in the outbox are not score mails that can be sent; "
                                       "they were left as they are:\r\n")
                        + passed.join(QStringLiteral("\r\n")));
}

TfrmSendScore::TKeptSend TfrmSendScore::SendKept(const TOutbox::TEntry &entry, const QPointer<TfrmSendScore> &self)
{
    // Another copy of the game on this folder sends it, or has sent it: nothing to say.
    TClaim claimed = TOutbox::Claim(entry.Path);
    if (!claimed)
        return TKeptSend::Skipped;
    // Its wait for the server's answer offers Cancel as a new mail's does (NMSMTP1TextSent):
    // the mail then stays kept, for the next connection.
    // Its wait is no news for the player once it is over: the status says what it said.
    const QString status = barStatus->currentMessage();
    const auto waited = qScopeGuard([&] {
        if (self) {
            EndWait();
            SetStatus(status);
        }
    });
    try {
        if (!NMSMTP1.SendWire(entry.Mail)) {
            TOutbox::Release(std::move(claimed));
            return TKeptSend::Stop;  // the component is busy with something else
        }
    } catch (const ESmtpError &error) {
        if (!self)
            throw;  // the claim stays; once its lock goes, a later scan takes it back
        if (error.ReplyCode() / 100 != 5) {
            TOutbox::Release(std::move(claimed));
            return TKeptSend::Stop;  // it may pass: this one and the rest wait for the next connection
        }
        MoveRefused(std::move(claimed), error);
        return TKeptSend::Skipped;
    }
    // Accepted: the file goes at once, so that the mail can never go out again.
    ShowFileProblem(outbox.Remove(std::move(claimed)));
    return TKeptSend::Sent;
}

void TfrmSendScore::MoveRefused(TClaim claimed, const ESmtpError &error)
{
    const TFileResult moved = outbox.MoveToRefused(std::move(claimed));
    if (moved.Ok())
        ShowMessageText(QStringLiteral("A kept score was refused by the Zelvix server (%1) and was moved to %2")
                            .arg(error.Message(), shown(outbox.RefusedFolder())));
    else
        ShowFileProblem(TFileProblem{moved.File(),
                                     QStringLiteral("A kept score was refused by the Zelvix server (%1) and "
                                                    "could not be moved out of the outbox:\r\n%2")
                                         .arg(error.Message(), shown(moved.File())),
                                     moved.Reason()});
}

void TfrmSendScore::SendOrKeep()
{
    const QPointer<TfrmSendScore> self(this);
    const bool wasConnected = NMSMTP1.Connected();
    // The mail is in the outbox, on the disk, before a byte of it goes out, and leaves it once
    // the server has accepted it: however the program ends meanwhile, it goes at a later
    // connection. A mail that cannot be kept first still goes, as it always did.
    TWireMail mail;
    TClaim kept = KeepBeforeSending(mail);
    try {
        if (kept)
            NMSMTP1.SendMail(mail);
        else
            NMSMTP1.SendMail();
    } catch (const ESmtpError &error) {
        // A window gone with the program leaves the mail claimed; the next run takes it back.
        if (!self)
            throw;
        if (kept) {
            if (!NMSMTP1.FailureMayPass(error) && !leftDuringSend) {
                TOutbox::Discard(std::move(kept));
                throw;
            }
            TOutbox::Release(std::move(kept));
            TellKept();
            return;
        }
        if (!KeepInOutbox(error))
            throw;
        return;
    }
    if (kept && self)
        ShowFileProblem(outbox.Remove(std::move(kept)));
    // Connected for this mail: the kept ones need not wait for another showing.
    if (self && !wasConnected && NMSMTP1.Connected())
        SendWaiting();
}

TClaim TfrmSendScore::KeepBeforeSending(TWireMail &mail)
{
    // A busy component ignores the send: nothing is kept for it.
    if (NMSMTP1.Busy())
        return {};
    try {
        mail = NMSMTP1.ComposeMail();
    } catch (const ESmtpError &) {
        return {};  // the send tells what is wrong with it
    }
    outbox.SetFolder(AppPath);
    TClaim claim;
    const TFileResult keeping = outbox.KeepClaimed(mail, QDateTime::currentDateTimeUtc(), claim);
    if (!keeping.Ok()) {
        qCWarning(lcFiles).noquote() << "outbox: the mail could not be kept before it was sent:"
                                     << keeping.Message() << keeping.Reason();
        return {};
    }
    return claim;
}

bool TfrmSendScore::KeepInOutbox(const ESmtpError &error)
{
    // A player who left while the mail went out stopped the send, not the score: it is kept
    // (should the relay have taken it all the same, the league counts a game once).
    if (!NMSMTP1.FailureMayPass(error) && !leftDuringSend)
        return false;
    TWireMail mail;
    try {
        mail = NMSMTP1.WireMail();
    } catch (const ESmtpError &) {
        return false;
    }
    outbox.SetFolder(AppPath);
    QString kept;
    if (const TFileResult keeping = outbox.Keep(mail, QDateTime::currentDateTimeUtc(), kept); !keeping.Ok()) {
        ShowFileProblem(TFileProblem{keeping.File(),
                                     QStringLiteral("Your score could not be sent now (%1), and it could not be kept "
                                                    "to send later: %2")
                                         .arg(error.Message(), keeping.Message()),
                                     keeping.Reason()});
        return true;
    }
    TellKept();
    return true;
}

void TfrmSendScore::TellKept()
{
    // Its lines travel with the kept mail: the companion file goes as after a success.
    DropTakenFile();
    Boxes().ShowMessage(QStringLiteral("Your score could not be sent now. It is kept and will be sent the next "
                                       "time the Zelvix server can be reached."));
    if (isVisible())
        done(QDialog::Accepted);
}
