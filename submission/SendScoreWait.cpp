// The submission window while the relay takes its time: after the whole mail has gone out,
// the relay may take up to ten minutes to accept it. The window says that it waits, and
// Cancel stops waiting; the mail is then kept in the outbox, as it may not have arrived. The
// same holds for a kept mail sent when the window opens: Cancel leaves it kept.
#include "SendScore.h"

#include "Boxes.h"
#include "Guard.h"
#include "Panel.h"

#include <QPushButton>

void TfrmSendScore::CreateWaitControls()
{
    // In the place of "Change info", which has nothing left to change once the mail is out.
    btnCancel = new QPushButton(QStringLiteral("Cancel"), Panel2);
    btnCancel->setGeometry(btnChange->geometry());
    btnCancel->setAutoDefault(false);
    btnCancel->hide();
    connect(btnCancel, &QPushButton::clicked, this, [this] { Guard([this] { btnCancelClick(); }); });
}

void TfrmSendScore::NMSMTP1TextSent()
{
    SetStatus(QStringLiteral("Waiting for the Zelvix server to accept the score"));
    btnChange->hide();
    btnCancel->show();
}

void TfrmSendScore::EndWait()
{
    // A click that came while the component waited was ignored: the wait goes on.
    if (NMSMTP1.Busy())
        return;
    btnCancel->hide();
    btnChange->show();
}

void TfrmSendScore::btnCancelClick()
{
    // The send ends with a failure that may pass: the mail goes to the outbox.
    if (NMSMTP1.Busy())
        NMSMTP1.Disconnect();
}

void TfrmSendScore::NMSMTP1RecipientDeferred(const QString &Recipient, const QString &Reply)
{
    // Not "not found": the server will take the score later, and the window keeps it till then.
    Boxes().ShowMessage(QStringLiteral("The Zelvix server asked to try again later."),
                        QStringLiteral("Recipient \"%1\": %2").arg(Recipient, Reply));
}
