#pragma once
// The submission window: shows the score mail's body, connects to the mail relay when shown,
// lets the player correct the details, and sends the mail to the maker.
#include "FileList.h"
#include "NMSMTP.h"
#include "Boxes.h"
#include "Outbox.h"
#include "RegularFile.h"
#include "ScoreRecord.h"
#include "Settings.h"
#include "TextList.h"
#include "UserInfo_Class.h"

#include <QDialog>
#include <QPointer>
#include <QSet>
#include <cstdint>

class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class TPanel;

class TfrmSendScore : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSendScore(const TSettings &settings, QWidget *parent = nullptr);
    ~TfrmSendScore() override;

    // Offers to send a finished game's score: the window shows modally with what it needs for
    // this showing, the score, the player's record (lent for the showing; a change made in the
    // details dialog is the caller's too), the data folder and, for the game that just ended,
    // its record, which the mail then carries signed. Returns OK after a sent or kept mail,
    // Cancel when the player closed the window.
    TModalResult Offer(int32_t score, TUserInfo &player, const QString &folder,
                       std::optional<TGameReport> game = std::nullopt);
    // A new game began: the companion files are looked for again at the next showing.
    void RereadCompanionFiles();

    // The memo's lines as displayed, wrapped lines split where the memo breaks them.
    QStringList MemoLines() const;
    // A body line as it may be shown and mailed: control characters but TAB made visible.
    static QString Printable(const QString &line);

    // A companion file larger than this is not read: the memo says so and the file stays.
    static constexpr qint64 MaxCompanionBytes = 1024 * 1024;

    // Closing the window (Escape, the close box) stops whatever the mail component is doing.
    void reject() override;

signals:
    // The showing step (the connection and the memo) is done: a player may act now.
    void ready();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Tests and the screenshot tool reach the controls through their peer (tests/support).
    friend class TSendScorePeer;

    // Set by Offer() for the showing.
    QString AppPath;
    int32_t Score = 0;
    TUserInfo *PlayerInfo = nullptr;
    // The game being sent (ScoreRecord.h): its signed record goes with the text.
    TScoreRecord Record;

    // Controls.
    QStatusBar *barStatus = nullptr;
    TPanel *Panel2 = nullptr;
    QPushButton *btnSendScore = nullptr;
    QPushButton *btnChange = nullptr;
    QPushButton *btnCancel = nullptr;  // shown while the relay has the mail but has not answered
    QPlainTextEdit *Memo1 = nullptr;
    TFileList FQXFiles{QStringLiteral("*.qxf")};
    TNMSMTP NMSMTP1;

    // Decoded lines of the companion file taken at the current showing.
    TStringList ResultLines;

    void btnChangeClick();
    void btnSendScoreClick();

    void FormCreate();
    void FormShow();
    void FormDestroy();

    QString ScoreLine() const;
    void AddResultLines();
    void AddLine(const QString &text);
    void TakeCompanion();
    bool TakenFileUnchanged() const;
    // Deletes the taken companion file once its lines have left with a mail, unless it changed
    // after it was read; false when it changed and stays.
    bool DropTakenFile();
    void SetStatus(const QString &text);
    bool DetailsComplete() const;

    void NMSMTP1HostResolved();
    void NMSMTP1ConnectionFailed();
    void NMSMTP1Connect();
    void NMSMTP1Disconnect();
    void NMSMTP1ConnectionRequired(bool &Handled);
    void NMSMTP1HeaderIncomplete(bool &Handled);
    void NMSMTP1SendStart();
    void NMSMTP1RecipientNotFound(const QString &Recipient);
    void NMSMTP1PacketSent(qint64 Sent, qint64 Total);
    void NMSMTP1Success();
    void NMSMTP1Failure();

    // The wait for the relay's answer to a sent mail, and its refusals for now (SendScoreWait.cpp).
    void CreateWaitControls();
    void NMSMTP1TextSent();
    void NMSMTP1RecipientDeferred(const QString &Recipient, const QString &Reply);
    void btnCancelClick();
    void EndWait();

    // The outbox (SendScoreOutbox.cpp): a mail that cannot be handed over now is kept and
    // goes out at a later connection.
    void ConnectAtShowing();
    // The kept mails, oldest first, before a new one: each claimed, sent and removed, or
    // moved to the refused folder when the server refused it for good.
    void SendWaiting();
    void TellPassedOver(const QList<TOutbox::TPassed> &files);
    enum class TKeptSend { Sent, Skipped, Stop };
    TKeptSend SendKept(const TOutbox::TEntry &entry, const QPointer<TfrmSendScore> &self);
    void MoveRefused(TClaim claimed, const ESmtpError &error);
    void SendOrKeep();
    TClaim KeepBeforeSending(TWireMail &mail);
    bool KeepInOutbox(const ESmtpError &error);
    void TellKept();
    TOutbox outbox;
    bool connectionTold = false;  // this showing already said that the connection failed
    bool sending = false;         // "Send your score" was pressed and its send runs
    bool leftDuringSend = false;  // the window was closed while that send ran

    TSettings settings;
    // The companion file whose lines are in the memo; it is deleted once the mail that
    // carries them has been accepted.
    QString takenFile;
    TRegularFile takenSnapshot;   // takenFile as it was read
    QSet<QString> companionsTold; // companion files that could not be taken, reported once a run
};

// Null until first asked for: the first screen does without the window and its mail set-up.
extern TfrmSendScore *frmSendScore;
// The submission window, made on first use with the settings given then; the main routine
// deletes it at the end.
TfrmSendScore &SendScoreWindow(const TSettings &settings);
