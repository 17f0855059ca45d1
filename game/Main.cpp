#include "Main.h"

#include "Application.h"
#include "Boxes.h"
#include "Button.h"
#include "DataFolder.h"
#include "Errors.h"
#include "Guard.h"
#include "History.h"
#include "InputEvents.h"
#include "LeagueCopy.h"
#include "Log.h"
#include "OpenWithShell.h"
#include "Panel.h"
#include "Parts.h"
#include "Progress.h"
#include "Random.h"
#include "Settings.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>

TfrmMain *frmMain = nullptr;
TScores *Scores = nullptr;


namespace {
const QColor Silver(192, 192, 192);
const QString ScoreCaption = QStringLiteral("   Score : ");
// What the window shows for a stage longer than the stopwatch's range, and the notes.
const QString HeldStageText = QStringLiteral("59:59:999");
const QString HeldStageNote = QStringLiteral("Longer than the stopwatch's 24 hours: held at 23:59:59:999");
const QString HeldScoreNote = QStringLiteral("Beyond the score's 32-bit range: held here, the game's own score is %1");

// Left and top of btn1..btn5 in the placing of the squares for a level.
QPoint placeOf(int level, int square)
{
    const TGameRules::TPlace &place = TGameRules::Placing(level, square);
    return {place.Left, place.Top};
}

void colourBox(QLineEdit *box, const QColor &background, const QColor &text)
{
    QPalette p = box->palette();
    p.setColor(QPalette::Base, background);
    p.setColor(QPalette::Text, text);
    box->setPalette(p);
}

TPanel *newPanel(QWidget *parent, QRect geometry, TPanel::TBevel bevel)
{
    auto *panel = new TPanel(parent);
    panel->setGeometry(geometry);
    panel->SetBevel(bevel);
    return panel;
}

QLabel *newLabel(const QString &caption, QWidget *parent, QPoint at)
{
    auto *label = new QLabel(caption, parent);
    label->move(at);
    label->adjustSize();
    return label;
}
}

TfrmMain::TfrmMain(const TOptions &options, QWidget *parent)
    : QWidget(parent), clock(options.Clock ? options.Clock : &SystemClock())
{
    AppPath = options.AppPath;
    Settings = options.Settings;
    createControls();
    Guard([this] { FormCreate(); });
}

TfrmMain::~TfrmMain()
{
    FormDestroy();
}

void TfrmMain::createControls()
{
    setWindowTitle(QStringLiteral("Zelvix Tazmo level  1"));
    setFont(FormFont());
    setFixedSize(504, 384);
    setAttribute(Qt::WA_QuitOnClose);

    pnlArene = newPanel(this, {16, 48, 321, 321}, TPanel::TBevel::Lowered);
    Panel1 = newPanel(this, {352, 48, 137, 321}, TPanel::TBevel::Raised);
    // The score column takes the focus when the window opens, so Enter or Space starts nothing.
    Panel1->setFocusPolicy(Qt::ClickFocus);
    createScoreColumn();
    createSquares();
    createToolBar();

    auto *progressKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this);
    connect(progressKey, &QShortcut::activated, this, [this] { Guard([this] { ShowProgress(); }); });
}

void TfrmMain::createScoreColumn()
{
    for (int r = 1; r <= StageCount; ++r) {
        const QColor colour = QColor::fromRgb(TGameRules::Stage(r).Rgb);
        const QColor text = r >= 10 ? Qt::white : Qt::black;
        for (int column = 0; column < 2; ++column) {
            auto *box = new QLineEdit(Panel1);
            box->setGeometry(column == 0 ? 8 : 72, 24 * r, 57, 21);
            box->setReadOnly(true);
            box->setFocusPolicy(Qt::NoFocus);
            box->setContextMenuPolicy(Qt::NoContextMenu);
            colourBox(box, colour, text);
            if (column == 0)
                box->setText(TGameRules::TargetText(r));
            Edits[2 * r - 2 + column] = box;
        }
    }
    Label1 = newLabel(QStringLiteral("Target"), Panel1, {8, 8});
    Label2 = newLabel(QStringLiteral("Score"), Panel1, {72, 8});
}

void TfrmMain::createSquares()
{
    btn1 = newPanel(pnlArene, {}, TPanel::TBevel::Raised);
    btn5 = newPanel(pnlArene, {}, TPanel::TBevel::Raised);
    btn4 = newPanel(pnlArene, {}, TPanel::TBevel::Raised);
    btn2 = newPanel(pnlArene, {}, TPanel::TBevel::Raised);
    btn3 = newPanel(pnlArene, {}, TPanel::TBevel::Raised);
    for (int n = 1; n <= 5; ++n) {
        TPanel *square = Square(n);
        square->SetBevel(TPanel::TBevel::Raised, 2);
        square->setGeometry(QRect(placeOf(1, n), QSize(57, 57)));
        square->SetColor(Silver);
        square->OnIdleClick = [this](TPanel *sender, const TPanelClick &click) { SquareIdleClick(sender, click); };
    }
    pnlArene->OnClick = [this](TPanel *, const TPanelClick &click) { pnlAreneClick(click); };
}

void TfrmMain::createToolBar()
{
    btnStart = new TButton(QStringLiteral("Start"), this);
    btnStart->setGeometry(16, 8, 73, 25);
    btnStart->setAutoDefault(false);
    connect(btnStart, &QPushButton::clicked, this, [this] { Guard([this] { btnStartClick(); }); });

    pnlScore = newPanel(this, {352, 8, 137, 25}, TPanel::TBevel::Lowered);
    pnlScore->SetAlignment(Qt::AlignLeft);
    pnlScore->SetCaption(ScoreCaption);

    btnTop = new QPushButton(QStringLiteral("Top 10"), this);
    btnTop->setGeometry(96, 8, 73, 25);
    btnTop->setAutoDefault(false);
    connect(btnTop, &QPushButton::clicked, this, [this] { Guard([this] { btnTopClick(); }); });

    pnlWebSite = newPanel(this, {176, 8, 161, 25}, TPanel::TBevel::Lowered);
    pnlWebSite->SetCaption(Settings.WebSite);
    pnlWebSite->setCursor(Qt::PointingHandCursor);
    pnlWebSite->OnClick = [this](TPanel *, const TPanelClick &) { pnlWebSiteClick(); };

    setTabOrder(btnStart, btnTop);
}

TPanel *TfrmMain::Square(int number) const
{
    switch (number) {
    case 1: return btn1;
    case 2: return btn2;
    case 3: return btn3;
    case 4: return btn4;
    case 5: return btn5;
    }
    return nullptr;
}

TPanel *TfrmMain::ArmedSquare() const
{
    for (TPanel *square : {btn1, btn2, btn3, btn4, btn5})
        if (square->OnClick)
            return square;
    return nullptr;
}

void TfrmMain::FormCreate()
{
    if (AppPath.isEmpty())
        AppPath = DataFolder();

    // Every owned object is created even when a data file fails to load; the failures are
    // shown once start-up is done.
    PlayerInfo = std::make_unique<TUserInfo>();
    // A record that failed to load never writes its file in this run.
    const TFileResult details = PlayerInfo->LoadFromDir(AppPath);
    Chrono = std::make_unique<TChrono>(*clock);
    scores = new TScores(AppPath);
    Scores = scores;
    History = std::make_unique<THistory>(AppPath);
    ShowFileProblem(details);
    ShowFileProblem(scores->Loaded());
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (shown)
        return;
    shown = true;
    if (const QScreen *screen = this->screen())
        move(CentredIn(screen->availableGeometry(), size()));
    Panel1->setFocus();
    // The instructions come once the window is fully drawn, from the event loop.
    QTimer::singleShot(0, this, [this] { Guard([this] { FormShow(); }); });
}

void TfrmMain::FormShow()
{
    QCoreApplication::processEvents();
    Boxes().ShowMessage(QStringLiteral(
        "You have to hit the black square arround 4 times between each level\r\n"
        "The timer goes until you change level and you must be below the target to continue\r\n"
        "Be ready cause the timer starts when you click OK\r\n"));
}

void TfrmMain::SaveFiles()
{
    if (filesSaved)
        return;
    filesSaved = true;
    // Each file is written on its own, so one failure does not cost the other file.
    if (PlayerInfo)
        saveDetails();
    if (scores)
        ShowFileProblem(scores->Save());
}

void TfrmMain::saveDetails()
{
    const TFileResult saved = PlayerInfo->SaveToDir(AppPath);
    // A file that could not be read at start-up was told then: nothing more to say.
    if (!PlayerInfo->LoadFailed())
        ShowFileProblem(saved);
}

void TfrmMain::FormDestroy()
{
    frmProgress.reset();
    SaveFiles();
    PlayerInfo.reset();
    Chrono.reset();
    if (Scores == scores)
        Scores = nullptr;
    delete scores;
    scores = nullptr;
}

void TfrmMain::pnlWebSiteClick()
{
    OpenWithShell(pnlWebSite->Caption());
}

void TfrmMain::btnTopClick()
{
    if (scores->List.Count() == 0) {
        Boxes().ShowMessage(QStringLiteral("No score registered"));
        return;
    }
    if (Boxes().ShowMessageWithButton(scores->List.Text(), QStringLiteral("Progress...")))
        ShowProgress();
}

void TfrmMain::ShowProgress()
{
    if (!frmProgress) {
        frmProgress.reset(ProgressPart().MakeWindow(*History, AppPath));
        frmProgress->SetBeside(this, pnlArene);
        frmProgress->SetNickname([this] { return PlayerInfo->GetField(TUserInfo::NicNameIndex); });
    }
    // During a game the squares keep the focus and the clicks.
    frmProgress->Open(btnStart->isEnabled());
}

// Playfield

void TfrmMain::SizeSquares(int NewWidth, int NewHeight, const QColor &NewColor)
{
    StageColor = NewColor;
    for (int n = 1; n <= 5; ++n) {
        TPanel *square = Square(n);
        square->setGeometry(square->x() + 2, square->y() + 2, NewWidth, NewHeight);
        square->SetColor(n == 5 ? QColor(Qt::black) : NewColor);
    }
}

void TfrmMain::ApplyLevel1Layout()
{
    for (int n = 1; n <= 5; ++n)
        Square(n)->move(placeOf(1, n));
}

void TfrmMain::SetupLevel2()
{
    ClearTimes();
    for (int n = 1; n <= 5; ++n)
        Square(n)->move(placeOf(2, n));
    pnlArene->SetColor(Qt::black);
    Level = 2;
    CyclesPerStage = 3;
    setWindowTitle(QStringLiteral("Zelvix Tazmo level 2"));
    Stage = 0;
}

void TfrmMain::ClearTimes()
{
    for (int r = 1; r <= StageCount; ++r)
        Edit(2 * r)->clear();
}

// Play

void TfrmMain::arm(TPanel *square)
{
    square->OnClick = [this](TPanel *sender, const TPanelClick &click) { SquareClick(sender, click); };
    square->SetColor(Qt::black);
}

void TfrmMain::disarmAll()
{
    for (TPanel *square : {btn1, btn2, btn3, btn4, btn5})
        square->OnClick = nullptr;
}

TInstant TfrmMain::instantOf(quint64 eventStamp)
{
    TInstant at;
    if (eventStamp != 0)
        at.EventMs = eventStamp;
    at.SteadyMs = clock->SteadyMilliseconds();
    return at;
}

int TfrmMain::squareNumber(const TPanel *square) const
{
    for (int n = 1; n <= 5; ++n)
        if (Square(n) == square)
            return n;
    return 0;
}

void TfrmMain::keepClick(int square, bool hit, const TPanelClick &click, const TInstant &at)
{
    const TSpan since = SpanBetween(startedAt, at);
    if (since.Steady)
        qCDebug(lcTiming) << "click" << gameClicks.size() + 1 << "timed from Start on the steady clock";
    TClick kept;
    kept.Level = Level;
    kept.Stage = TGameRules::StageOfLevel(Stage);
    kept.Ms = since.Ms;
    kept.Square = square;
    kept.Hit = hit;
    if (square != 0) {
        const QPoint centre = Square(square)->rect().center();
        kept.Dx = click.Pos.x() - centre.x();
        kept.Dy = click.Pos.y() - centre.y();
    }
    gameClicks.push_back(kept);
}

void TfrmMain::btnStartClick()
{
    // The stage opens when the player pressed Start, not when this handler got to run.
    const TInstant at = instantOf(btnStart->ClickStamp().value_or(0));
    if (!at.EventMs)
        qCDebug(lcTiming) << "Start had no input event time stamp: stage 1 is timed on the steady clock";
    // Without the mail part there is no submission window yet: it reads the folder when it first shows.
    if (const TMailPart *mail = MailPartIfLoaded())
        mail->RereadCompanionFiles();
    btnStart->setEnabled(false);
    // While the clock runs no key reaches Start or Top 10: the focus rests on the score column.
    btnTop->setFocusPolicy(Qt::NoFocus);
    Panel1->setFocus();
    gameEnded = false;
    playing = true;
    startedAt = at;
    gameClicks.clear();
    startRandomState = RandomState();
    Total = 0;
    exactTotal = 0;
    stageHeld = false;
    Level = 1;
    Stage = 0;
    GameOver = false;
    Wizard = false;
    StageTimes.fill(TGameRecord::NoTime);
    CyclesPerStage = 3;
    Cycles = 0;
    TargetTime = 0;
    ElapsedTime = 0;
    ApplyLevel1Layout();
    NextStage(at);
    ClearTimes();
    ArmCentre(at);
}

void TfrmMain::SquareClick(TPanel *Sender, const TPanelClick &click)
{
    const TInstant at = instantOf(click.Timestamp);
    keepClick(squareNumber(Sender), true, click, at);
    ++Clicks;
    disarmAll();
    if (Sender == btn5) {
        btn5->SetColor(StageColor);
        TargetIndex = RandomBelow(4) + 1;
        arm(Square(TargetIndex));
    } else {
        Sender->SetColor(StageColor);
        ArmCentre(at);
    }
}

void TfrmMain::SquareIdleClick(TPanel *Sender, const TPanelClick &click)
{
    if (playing)
        keepClick(squareNumber(Sender), false, click, instantOf(click.Timestamp));
}

void TfrmMain::pnlAreneClick(const TPanelClick &click)
{
    if (playing)
        keepClick(0, false, click, instantOf(click.Timestamp));
}

void TfrmMain::ArmCentre(const TInstant &at)
{
    AddToScore(TGameRules::ClickScore(Stage, Level, Clicks));
    ++Cycles;
    if (Cycles > CyclesPerStage)
        NextStage(at);
    arm(btn5);
    if (GameOver) {
        // The black centre stays, but it reacts to nothing until the next Start.
        disarmAll();
        EndGame();
    }
}

void TfrmMain::NextStage(const TInstant &at)
{
    // One instant ends a stage and opens the next: the work between belongs to neither.
    TInstant opensAt = at;
    // Only a stage that has just closed is scored; opening a level scores nothing.
    if (Stage > 0) {
        closeStage(at);
        AddTimeScore();
    } else {
        AddToScore(0);
    }
    Clicks = 0;
    ++Stage;
    if (Stage >= 2 && Stage <= StageCount + 1) {
        QLineEdit *box = Edit(2 * (Stage - 1));
        box->setText(stageHeld ? HeldStageText : Chrono->ElapsedText().mid(3, 9));
        box->setToolTip(stageHeld ? HeldStageNote : QString());
    }
    if (Stage >= 1 && Stage <= StageCount) {
        const int size = TGameRules::SquareSize(Stage);
        SizeSquares(size, size, QColor::fromRgb(TGameRules::Stage(Stage).Rgb));
    } else if (Stage == StageCount + 1) {
        const quint64 asked = InputEvents().Serial();
        if (Level == 2) {
            Wizard = true;
            GameOver = true;
        } else if (Boxes().Confirm(QStringLiteral("You have reach the first breath area\r\n"
                                                  "Do you want to get the \"wizard\" title ?"),
                                   TConfirmButtons::YesNo)
                   == TModalResult::Yes) {
            // Level 2 opens with the click or key that said Yes.
            opensAt = instantOf(InputEvents().AnswerSince(asked).value_or(0));
            if (!opensAt.EventMs)
                qCDebug(lcTiming) << "the level question's answer had no input event time stamp:"
                                  << "level 2 stage 1 is timed on the steady clock";
            SetupLevel2();
            NextStage(opensAt);
        } else {
            GameOver = true;
        }
    }
    Cycles = 0;
    Chrono->Start(opensAt);
}

void TfrmMain::closeStage(const TInstant &at)
{
    Chrono->Stop(at);
    qint64 ms = Chrono->ElapsedMs();
    if (Chrono->TimedBySteadyClock())
        qCDebug(lcTiming) << "level" << Level << "stage" << Stage << "timed on the steady clock:" << ms << "ms";
    // Beyond the stopwatch's 24 hours the time would wrap to a short stage: it is held at
    // the longest time the stopwatch shows, and the stage's box says so.
    stageHeld = ms > TGameRules::StopwatchRangeMs;
    if (stageHeld)
        qCWarning(lcTiming) << "level" << Level << "stage" << Stage << "lasted" << ms << "ms, held at 24 hours";
    ms = std::clamp<qint64>(ms, -TGameRules::StopwatchRangeMs, TGameRules::StopwatchRangeMs);
    ElapsedTime = double(ms) / MSecsPerDay;
    if (Stage >= 1 && Stage <= StageCount) {
        // Scored against the target the column shows, so what the player sees is what counts.
        TargetTime = TGameRules::TargetMs(Stage) / MSecsPerDay;
        StageTimes[size_t((Level - 1) * StageCount + Stage - 1)] = int32_t(ms);
    }
}

void TfrmMain::AddToScore(int32_t Amount)
{
    // The score never wraps: beyond 32 bits it is shown and filed held at the nearest end,
    // and the panel says so.
    exactTotal += Amount;
    Total = TGameRules::Clamp32(exactTotal);
    pnlScore->SetCaption(ScoreCaption + QString::number(Total));
    pnlScore->setToolTip(Total == exactTotal ? QString() : HeldScoreNote.arg(exactTotal));
}

void TfrmMain::AddTimeScore()
{
    const auto ms = [](TDateTime d) { return std::llround(d * MSecsPerDay); };
    AddToScore(TGameRules::Packed(ms(TargetTime)) - TGameRules::Packed(ms(ElapsedTime)));
}

namespace {
// Fresh copies of the league's files, fetched in the background by the mail part. A part that
// cannot be loaded costs the player nothing but the fresh copy: it is only logged.
void refreshLeague(const TSettings &settings, const QString &folder)
{
    try {
        MailPart().RefreshLeague(settings, folder);
    } catch (const EPlatformError &e) {
        qWarning("no fresh copy of the league's standings: %s", qPrintable(e.Message()));
    }
}
}

void TfrmMain::EndGame()
{
    if (gameEnded)
        return;
    gameEnded = true;
    playing = false;
    disarmAll();
    // A score table that cannot take the total is reported, and the game still ends. The
    // table is written at once, so a crash or a kill later on costs no total.
    Guard([this] {
        scores->AddScore(Total);
        ShowFileProblem(scores->Save());
    });
    KeepFinishedGame();
    Guard([this] { KeepInHistory(); });
    Guard([this] { KeepClicks(); });
    // An open progress window shows the game at once, its clicks too.
    if (frmProgress)
        Guard([this] { frmProgress->Refresh(); });
    QString verdict = Wizard ? QStringLiteral("Now you can tell to anyone your a mouse wizard")
                             : QStringLiteral("Sorry, but we have to tag you as a sunday mouse driver !");
    // Where the total stands in the league, from the last copy of its standings, and a fresh
    // copy asked for in the background, now that no stage runs.
    Guard([&] {
        if (const QString rank = LeagueRankLine(AppPath, Total, finishedGame.Levels, QDateTime::currentSecsSinceEpoch()); !rank.isEmpty())
            verdict += QStringLiteral("\r\n") + rank;
        refreshLeague(Settings, AppPath);
    });
    if (Boxes().Confirm(verdict + QStringLiteral("\r\nDo you want to send the results ?"), TConfirmButtons::YesNo)
        == TModalResult::Yes) {
        if (Level != 2)
            SetupLevel2();
        SendResults();
    }
    disarmAll();
    btnTop->setFocusPolicy(Qt::StrongFocus);
    btnStart->setEnabled(true);
}

void TfrmMain::KeepFinishedGame()
{
    TGameRecord game;
    game.SetFinished(clock->LocalTime());
    game.Levels = Level;
    game.Total = Total;
    game.Times = StageTimes;
    finishedGame = game;
    finishedClicks = std::move(gameClicks);
    gameClicks.clear();
    finishedRandomState = startRandomState;
}

// The finished game goes into the history before the verdict box, so closing the program
// while the box is up loses nothing.
void TfrmMain::KeepInHistory()
{
    ShowFileProblem(History->Append(finishedGame));
}

// Its clicks go beside it, each file on its own: a failure of one costs the other nothing.
void TfrmMain::KeepClicks()
{
    if (!ClickLog)
        ClickLog = std::make_unique<TClickLog>(AppPath);
    ShowFileProblem(ClickLog->Append(finishedGame, finishedClicks));
}

void TfrmMain::SendResults()
{
    // A mail part that cannot be loaded is told in the error box; the game has ended all the same.
    const TMailPart *mail = nullptr;
    Guard([&mail] { mail = &MailPart(); });
    if (!mail)
        return;
    try {
        mail->Offer(Settings, {Total, &finishedGame, &finishedClicks, finishedRandomState}, *PlayerInfo, AppPath);
    } catch (const EPlatformError &) {
        // Sending is an offer: a failure to open the window is dropped.
    }
}
