#include "SendScore.h"

#include "Application.h"
#include "Boxes.h"
#include "Errors.h"
#include "Guard.h"
#include "Log.h"
#include "Panel.h"
#include "ResultFileFormat.h"
#include "SentGames.h"
#include "SmtpMessage.h"
#include "TextCodec.h"
#include "UserInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>


TfrmSendScore *frmSendScore = nullptr;

TfrmSendScore &SendScoreWindow(const TSettings &settings)
{
    if (!frmSendScore)
        frmSendScore = new TfrmSendScore(settings);
    return *frmSendScore;
}

namespace {
// Wires a mail component event to a handler of the window, inside the handler guard.
template <class... Args>
auto guarded(TfrmSendScore *window, void (TfrmSendScore::*handler)(Args...))
{
    return [window, handler](Args... args) { Guard([&] { (window->*handler)(args...); }); };
}

// How long the goodbye to the mail server may take when the program ends; on a signal, the
// whole end has to take less than a second.
constexpr int GoodbyeTimeoutMs = 1000;
constexpr int HurriedGoodbyeTimeoutMs = 200;
}

TfrmSendScore::TfrmSendScore(const TSettings &settings, QWidget *parent) : QDialog(parent), settings(settings)
{
    setWindowTitle(QStringLiteral("Send your score to Zelvix"));
    setFont(FormFont());
    resize(427, 273);
    setSizeGripEnabled(false);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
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
    btnChange->setObjectName(QStringLiteral("btnChange"));
    btnChange->setGeometry(192, 8, 91, 25);
    btnChange->setAutoDefault(false);
    btnSendScore = new QPushButton(QStringLiteral("Send your score"), Panel2);
    btnSendScore->setObjectName(QStringLiteral("btnSendScore"));
    btnSendScore->setGeometry(296, 8, 118, 25);
    btnSendScore->setAutoDefault(false);
    btnSendScore->setEnabled(false);
    connect(btnChange, &QPushButton::clicked, this, [this] { Guard([this] { btnChangeClick(); }); });
    connect(btnSendScore, &QPushButton::clicked, this, [this] { Guard([this] { btnSendScoreClick(); }); });
    CreateWaitControls();

    barStatus = new QStatusBar(this);
    barStatus->setObjectName(QStringLiteral("barStatus"));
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

TModalResult TfrmSendScore::Offer(int32_t score, TUserInfo &player, const QString &folder,
                                  std::optional<TGameReport> game)
{
    Score = score;
    PlayerInfo = &player;
    AppPath = folder;
    Record.SetGame(std::move(game));
    return Boxes().ShowModal(*this);
}

void TfrmSendScore::RereadCompanionFiles()
{
    FQXFiles.Update();
}

void TfrmSendScore::FormCreate()
{
    ResultLines.Clear();
    NMSMTP1.ApplySettings(settings);
    NMSMTP1.PostMessage.ToAddress = QStringList{settings.ScoreMailbox};
    NMSMTP1.PostMessage.Subject = QStringLiteral("Tazmo score");
    NMSMTP1.PostMessage.FromAddress = settings.DefaultSender;
    NMSMTP1.PostMessage.FromName = QStringLiteral("tazmo");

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
    NMSMTP1.OnTextSent = guarded(this, &TfrmSendScore::NMSMTP1TextSent);
    NMSMTP1.OnRecipientDeferred = guarded(this, &TfrmSendScore::NMSMTP1RecipientDeferred);
}

void TfrmSendScore::FormDestroy()
{
    ResultLines.Clear();
    // The status bar goes with the window: the last "Disconnected" has nowhere to show.
    NMSMTP1.OnDisconnect = nullptr;
    // Nobody waits for the server's answer to QUIT at the end: a moment, then the line drops.
    NMSMTP1.ReplyTimeoutMs =
        qMin(NMSMTP1.ReplyTimeoutMs, BoxesAnswerAtOnce() ? HurriedGoodbyeTimeoutMs : GoodbyeTimeoutMs);
    if (NMSMTP1.Connected() || NMSMTP1.Busy())
        NMSMTP1.Disconnect();
}

void TfrmSendScore::reject()
{
    // The operation ends at once; its failure then finds the window closed and shows nothing,
    // but a score the player chose to send is kept in the outbox.
    if (NMSMTP1.Busy()) {
        leftDuringSend = sending;
        NMSMTP1.Disconnect();
    }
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
    // It says ready() when done: a scripted player acts from then on.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            Guard([this] { FormShow(); });
        emit ready();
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

void TfrmSendScore::AddLine(const QString &text)
{
    Memo1->appendPlainText(Printable(text));
}

void TfrmSendScore::TakeCompanion()
{
    // The first file that can be taken: one that cannot is named with its reason, once a run,
    // and the next one gets its turn.
    ResultLines.Clear();
    for (const QString &name : FQXFiles.Items()) {
        const QString file = AppPath + name;
        const TRegularFile read = TRegularFile::Read(file, MaxCompanionBytes);
        if (read.Refusal == TRegularFile::TRefusal::TooLarge) {
            // Stays in the folder: the maker can get it some other way.
            ResultLines.Add(QStringLiteral("The companion file \"%1\" is too large to send (%2 bytes)")
                                .arg(name)
                                .arg(read.Size));
            continue;
        }
        if (!read.Ok()) {
            if (!companionsTold.contains(file)) {
                companionsTold.insert(file);
                ShowFileProblem(TFileProblem{
                    file, QStringLiteral("The companion file %1 cannot be sent: %2").arg(file, read.Reason), {}});
            }
            continue;
        }
        TStringList lines;
        DecodeResultBytes(read.Bytes, lines);
        for (const QString &line : lines.Strings())
            ResultLines.Add(line);
        // Kept until the mail carrying its lines has been accepted, so a failed send never costs the result.
        takenFile = file;
        takenSnapshot = read;
        return;
    }
}

bool TfrmSendScore::TakenFileUnchanged() const
{
    const TRegularFile now = TRegularFile::Read(takenFile, MaxCompanionBytes);
    return now.Ok() && now.Size == takenSnapshot.Size && now.ModifiedNs == takenSnapshot.ModifiedNs
        && now.Bytes == takenSnapshot.Bytes;
}

void TfrmSendScore::FormShow()
{
    FQXFiles.SetDirectory(AppPath);
    Memo1->clear();
    AddLine(ScoreLine());
    AddLine(QStringLiteral(" "));
    ResultLines.Clear();
    takenFile.clear();
    connectionTold = false;
    takenSnapshot = {};
    try {
        if (!NMSMTP1.Connected())
            ConnectAtShowing();
        SendWaiting();
        if (FQXFiles.Count() > 0) {
            AddLine(PlayerInfo->GetSummary());
            AddLine(QStringLiteral(" "));
            TakeCompanion();
        }
        AddResultLines();
        FQXFiles.Update();
    } catch (const EPlatformError &e) {
        // A window closed while it connected has nothing more to say. The box keeps its one
        // text; what really went wrong is behind its details.
        if (!connectionTold && isVisible())
            Boxes().ShowMessage(QStringLiteral("Connection With Zelvix Server Failed"), e.Message());
    }
}

void TfrmSendScore::btnChangeClick()
{
    TfrmUserInfo &details = UserInfoWindow();
    details.SetUserInfo(*PlayerInfo);
    if (Boxes().ShowModal(details) != TModalResult::Ok)
        return;
    const TFileResult saved = PlayerInfo->SaveToDir(AppPath);
    ShowFileProblem(saved);
    // A failed write leaves the memo as it was. A record whose file could not be read is never
    // written, and its details still go into this mail.
    if (!saved.Ok() && !PlayerInfo->LoadFailed())
        return;
    Memo1->clear();
    AddLine(ScoreLine());
    AddResultLines();
}

bool TfrmSendScore::DetailsComplete() const
{
    return PlayerInfo->Valid && PlayerInfo->CheckDetails() == TUserInfo::TDetailsCheck::Complete;
}

void TfrmSendScore::btnSendScoreClick()
{
    if (!DetailsComplete())
        btnChangeClick();
    if (!DetailsComplete())
        return;
    // The mail layer decides which addresses it can send with; the rest go as the default sender.
    const QString email = PlayerInfo->GetField(TUserInfo::EmailIndex);
    NMSMTP1.PostMessage.FromAddress = SmtpMessage::UsableAddress(email) ? email : settings.DefaultSender;
    NMSMTP1.PostMessage.FromName = PlayerInfo->GetField(TUserInfo::NameIndex);
    NMSMTP1.PostMessage.Body = MemoLines();
    NMSMTP1.PostMessage.ToAddress = QStringList{settings.ScoreMailbox};
    // The game's signed record goes with the text (ScoreRecord.h); without it, the text alone.
    QString keyProblem;
    NMSMTP1.PostMessage.Attachments =
        Record.Attachments(AppPath, Score, Printable(PlayerInfo->GetField(TUserInfo::NicNameIndex)), keyProblem);
    if (!keyProblem.isEmpty())
        Boxes().ShowMessage(keyProblem);
    // The record that goes out is remembered, for the export and the league's word on it.
    if (!NMSMTP1.PostMessage.Attachments.isEmpty() && Record.Game()) {
        const TGameReport &game = *Record.Game();
        ShowFileProblem(TSentGames(AppPath).Append({game.Played.FinishedText(), game.Game.toString(QUuid::WithoutBraces),
                                                    game.Random, game.Played.Levels, game.Played.Total}));
    }
    const QPointer<TfrmSendScore> self(this);
    sending = true;
    leftDuringSend = false;
    const auto sent = qScopeGuard([&] {
        if (self) {
            sending = false;
            EndWait();
        }
    });
    // A failure reaches the application error box; a score the player left behind while it went
    // out is kept in the outbox instead (SendOrKeep).
    SendOrKeep();
}

QStringList TfrmSendScore::MemoLines() const
{
    QStringList lines;
    // Every line as the memo lays it out, whether it has been drawn yet or not.
    auto *memoLayout = qobject_cast<QPlainTextDocumentLayout *>(Memo1->document()->documentLayout());
    for (QTextBlock block = Memo1->document()->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        if (memoLayout)
            memoLayout->ensureBlockLayout(block);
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
    // TAB is ordinary text: shown in the memo and sent as it is.
    return TextCodec::ControlsReplaced(line, QChar(QChar::ReplacementCharacter), true);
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

bool TfrmSendScore::DropTakenFile()
{
    if (takenFile.isEmpty())
        return true;
    // Lines added after it was read did not go with the mail: such a file stays.
    const bool unchanged = TakenFileUnchanged();
    if (unchanged)
        QFile::remove(takenFile);  // a file that cannot be deleted stays, as before
    else
        qCInfo(lcFiles).noquote() << "companion file changed after it was read, kept:" << takenFile;
    takenFile.clear();
    FQXFiles.Update();
    return unchanged;
}

void TfrmSendScore::NMSMTP1Success()
{
    SetStatus(QStringLiteral("Success"));
    if (!DropTakenFile())
        SetStatus(QStringLiteral("Success; the companion file changed after it was read and was kept"));
    done(QDialog::Accepted);
}

void TfrmSendScore::NMSMTP1Failure()
{
    SetStatus(QStringLiteral("Failure"));
}
