#include "SendScore.h"

#include "Application.h"
#include "Boxes.h"
#include "Guard.h"
#include "Panel.h"
#include "Tazmo_Lib.h"
#include "UserInfo.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

TfrmSendScore *frmSendScore = nullptr;

namespace {
// Wires a mail component event to a handler of the window, inside the handler guard.
template <class... Args>
auto guarded(TfrmSendScore *window, void (TfrmSendScore::*handler)(Args...))
{
    return [window, handler](Args... args) { Guard([&] { (window->*handler)(args...); }); };
}

// How long the goodbye to the mail server may take when the program ends.
constexpr int GoodbyeTimeoutMs = 1000;
}

TfrmSendScore::TfrmSendScore(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Send your score to Zelvix"));
    setFont(FormFont());
    resize(427, 273);
    setSizeGripEnabled(false);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    Panel2 = new TPanel(this);
    Panel2->SetBevel(TPanel::TBevel::None);
    Panel2->SetAlignment(Qt::AlignLeft);
    Panel2->SetCaption(QStringLiteral("        This is what is send to Zelvix"));
    Panel2->setFixedHeight(46);

    btnChange = new QPushButton(QStringLiteral("Change info"), Panel2);
    btnChange->setGeometry(192, 8, 91, 25);
    btnChange->setAutoDefault(false);
    btnSendScore = new QPushButton(QStringLiteral("Send your score"), Panel2);
    btnSendScore->setGeometry(296, 8, 118, 25);
    btnSendScore->setAutoDefault(false);
    btnSendScore->setEnabled(false);
    connect(btnChange, &QPushButton::clicked, this, [this] { Guard([this] { btnChangeClick(); }); });
    connect(btnSendScore, &QPushButton::clicked, this, [this] { Guard([this] { btnSendScoreClick(); }); });

    barStatus = new QStatusBar(this);
    barStatus->setFixedHeight(19);
    barStatus->setSizeGripEnabled(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Memo1, 1);
    layout->addWidget(Panel2);
    layout->addWidget(barStatus);

    setTabOrder(btnSendScore, btnChange);
    setTabOrder(btnChange, Memo1);

    Guard([this] { FormCreate(); });
}

TfrmSendScore::~TfrmSendScore()
{
    Guard([this] { FormDestroy(); });
}

void TfrmSendScore::FormCreate()
{
    ResultLines.Clear();
    settings = TSettings::FromEnvironment();
    NMSMTP1.ApplySettings(settings);
    NMSMTP1.ReportLevel = 0;
    NMSMTP1.PostMessage.ToAddress = QStringList{settings.ScoreMailbox};
    NMSMTP1.PostMessage.Subject = QStringLiteral("Tazmo score");
    NMSMTP1.PostMessage.FromAddress = settings.DefaultSender;
    NMSMTP1.PostMessage.FromName = QStringLiteral("tazmo");
    NMSMTP1.SubType = TSubType::mtPlain;
    NMSMTP1.EncodeType = TEncodeType::uuMime;

    NMSMTP1.OnHostResolved = guarded(this, &TfrmSendScore::NMSMTP1HostResolved);
    NMSMTP1.OnConnectionFailed = guarded(this, &TfrmSendScore::NMSMTP1ConnectionFailed);
    NMSMTP1.OnConnect = guarded(this, &TfrmSendScore::NMSMTP1Connect);
    NMSMTP1.OnDisconnect = guarded(this, &TfrmSendScore::NMSMTP1Disconnect);
    NMSMTP1.OnConnectionRequired = guarded(this, &TfrmSendScore::NMSMTP1ConnectionRequired);
    NMSMTP1.OnHeaderIncomplete = guarded(this, &TfrmSendScore::NMSMTP1HeaderIncomplete);
    NMSMTP1.OnSendStart = guarded(this, &TfrmSendScore::NMSMTP1SendStart);
    NMSMTP1.OnRecipientNotFound = guarded(this, &TfrmSendScore::NMSMTP1RecipientNotFound);
    NMSMTP1.OnPacketSent = guarded(this, &TfrmSendScore::NMSMTP1PacketSent);
    NMSMTP1.OnSuccess = guarded(this, &TfrmSendScore::NMSMTP1Success);
    NMSMTP1.OnFailure = guarded(this, &TfrmSendScore::NMSMTP1Failure);
}

void TfrmSendScore::FormDestroy()
{
    ResultLines.Clear();
    // The status bar goes with the window: the last "Disconnected" has nowhere to show.
    NMSMTP1.OnDisconnect = nullptr;
    // Nobody waits for the server's answer to QUIT at the end: a moment, then the line drops.
    NMSMTP1.ReplyTimeoutMs = qMin(NMSMTP1.ReplyTimeoutMs, GoodbyeTimeoutMs);
    if (NMSMTP1.Connected() || NMSMTP1.Busy())
        NMSMTP1.Disconnect();
}

void TfrmSendScore::reject()
{
    // The operation ends at once; its failure then finds the window closed and shows nothing.
    if (NMSMTP1.Busy())
        NMSMTP1.Disconnect();
    QDialog::reject();
}

void TfrmSendScore::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window restored from the task bar is not a new showing.
    if (event->spontaneous())
        return;
    // The show step runs once the window is up and modal: a connection that takes its time
    // then leaves the main window blocked, and the player can still close this one.
    // Scripted players wait for it to finish.
    setProperty("tazmoShowing", true);
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            Guard([this] { FormShow(); });
        setProperty("tazmoShowing", false);
    });
}

QString TfrmSendScore::ScoreLine() const
{
    return QString::number(Score) + QStringLiteral(" by : ") + PlayerInfo->GetField(TUserInfo::NicNameIndex);
}

void TfrmSendScore::AddResultLines()
{
    if (ResultLines.Count() == 0)
        return;
    // One append for all lines: a long companion file would otherwise take minutes.
    QStringList shown;
    shown.reserve(ResultLines.Count());
    for (const QString &line : ResultLines.Strings())
        shown << Printable(line);
    Memo1->appendPlainText(shown.join(u'\n'));
}

void TfrmSendScore::FormShow()
{
    FQXFiles.SetDirectory(AppPath);
    Memo1->clear();
    Memo1->appendPlainText(ScoreLine());
    Memo1->appendPlainText(QStringLiteral(" "));
    ResultLines.Clear();
    takenFile.clear();
    connectionTold = false;
    try {
        if (!NMSMTP1.Connected())
            ConnectAtShowing();
        SendWaiting();
        if (FQXFiles.Count() > 0) {
            Memo1->appendPlainText(PlayerInfo->GetSummary());
            Memo1->appendPlainText(QStringLiteral(" "));
            const QString file = AppPath + FQXFiles.Item(0);
            ReadResultFile(file, ResultLines);
            // Kept until the mail carrying its lines has been accepted.
            takenFile = file;
        }
        AddResultLines();
        FQXFiles.Update();
    } catch (...) {
        // A window closed while it connected has nothing more to say.
        if (!connectionTold && isVisible())
            Boxes().ShowMessage(QStringLiteral("Connection With Zelvix Server Failed"));
    }
}

void TfrmSendScore::btnChangeClick()
{
    frmUserInfo->SetUserInfo(*PlayerInfo);
    if (Boxes().ShowModal(*frmUserInfo) != TModalResult::Ok)
        return;
    // A record whose file could not be read is not written; the player hears why once, and
    // the details still go into this mail.
    if (PlayerInfo->LoadFailed())
        Guard([this] { PlayerInfo->SaveToDir(AppPath); });
    else
        PlayerInfo->SaveToDir(AppPath);
    Memo1->clear();
    Memo1->appendPlainText(ScoreLine());
    AddResultLines();
}

bool TfrmSendScore::DetailsComplete() const
{
    // The same checks as the details dialog: a name, a nickname, and one way to reach the player.
    const auto filled = [this](int index) { return !PlayerInfo->GetField(index).isEmpty(); };
    return PlayerInfo->Valid && filled(TUserInfo::NameIndex) && filled(TUserInfo::NicNameIndex)
        && (filled(TUserInfo::EmailIndex) || filled(TUserInfo::PhoneIndex) || filled(TUserInfo::AddressIndex));
}

void TfrmSendScore::btnSendScoreClick()
{
    if (!DetailsComplete())
        btnChangeClick();
    if (!DetailsComplete())
        return;
    const QString email = PlayerInfo->GetField(TUserInfo::EmailIndex);
    NMSMTP1.PostMessage.FromAddress = UsableAddress(email) ? email : settings.DefaultSender;
    NMSMTP1.PostMessage.FromName = PlayerInfo->GetField(TUserInfo::NameIndex);
    NMSMTP1.PostMessage.Body = MemoLines();
    NMSMTP1.PostMessage.ToAddress = QStringList{settings.ScoreMailbox};
    try {
        SendOrKeep();
    } catch (...) {
        if (isVisible())
            throw;
        // The player closed the window during the send: nothing to tell.
    }
}

QStringList TfrmSendScore::MemoLines() const
{
    QStringList lines;
    for (QTextBlock block = Memo1->document()->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        const QTextLayout *layout = block.layout();
        if (!layout || layout->lineCount() <= 1) {
            lines << text;
            continue;
        }
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            QString part = text.mid(line.textStart(), line.textLength());
            // A wrapped line breaks after its blank; the blank does not travel.
            if (i + 1 < layout->lineCount() && part.endsWith(u' '))
                part.chop(1);
            lines << part;
        }
    }
    return lines;
}

QString TfrmSendScore::Printable(const QString &line)
{
    QString shown = line;
    for (QChar &c : shown)
        if (c.category() == QChar::Other_Control)
            c = QChar(QChar::ReplacementCharacter);
    return shown;
}

bool TfrmSendScore::UsableAddress(const QString &address)
{
    static const QRegularExpression form(QStringLiteral(
        R"(^[A-Za-z0-9!#$%&'*+/=?^_`{|}~.-]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*$)"));
    return address.size() <= 254 && form.match(address).hasMatch();
}

void TfrmSendScore::SetStatus(const QString &text)
{
    if (barStatus)
        barStatus->showMessage(text);
}

void TfrmSendScore::NMSMTP1HostResolved()
{
    SetStatus(QStringLiteral("Host Resolved"));
}

void TfrmSendScore::NMSMTP1ConnectionFailed()
{
    if (!isVisible())
        return;
    Boxes().ShowMessage(QStringLiteral("Connection Failed"));
}

void TfrmSendScore::NMSMTP1Connect()
{
    SetStatus(QStringLiteral("Connected"));
    btnSendScore->setEnabled(true);
}

void TfrmSendScore::NMSMTP1Disconnect()
{
    SetStatus(QStringLiteral("Disconnected"));
}

void TfrmSendScore::NMSMTP1ConnectionRequired(bool &Handled)
{
    Handled = Boxes().Confirm(QStringLiteral("Connection Required. Connect?"), TConfirmButtons::OkCancel)
        == TModalResult::Ok;
}

void TfrmSendScore::NMSMTP1HeaderIncomplete(bool &)
{
    Boxes().ShowMessage(QStringLiteral("Header Incomplete."));
}

void TfrmSendScore::NMSMTP1SendStart()
{
    SetStatus(QStringLiteral("Sending message"));
}

void TfrmSendScore::NMSMTP1RecipientNotFound(const QString &Recipient)
{
    Boxes().ShowMessage(QStringLiteral("Recipient \"") + Recipient + QStringLiteral("\" not found"));
}

void TfrmSendScore::NMSMTP1PacketSent(qint64 Sent, qint64 Total)
{
    SetStatus(QString::number(Sent) + QStringLiteral(" bytes of ") + QString::number(Total) + QStringLiteral(" sent"));
}

void TfrmSendScore::NMSMTP1Success()
{
    SetStatus(QStringLiteral("Success"));
    if (!takenFile.isEmpty()) {
        QFile::remove(takenFile);  // a file that cannot be deleted stays, as before
        takenFile.clear();
        FQXFiles.Update();
    }
    done(QDialog::Accepted);
}

void TfrmSendScore::NMSMTP1Failure()
{
    SetStatus(QStringLiteral("Failure"));
}
