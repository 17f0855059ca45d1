#pragma once
// The main window: the playfield with its five squares, the score column, Start and Top 10,
// the running score and the maker's web page. It runs the whole game.
#include "Button.h"
#include "ClickLog.h"
#include "Clock.h"
#include "GameRules.h"
#include "History.h"
#include "Settings.h"
#include "Chrono.h"
#include "Scores.h"
#include "UserInfo_Class.h"

#include <QColor>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class THistory;
class TPanel;
struct TPanelClick;
class TfrmProgress;
class TProgressWindow;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // Where the window takes its time, its program folder and its settings from; tests pass their own.
    struct TOptions {
        TClock *Clock = nullptr;  // the machine's clock when null
        QString AppPath;          // DataFolder() when empty
        TSettings Settings;       // the main routine reads them once and passes them on
    };

    explicit TfrmMain(const TOptions &options, QWidget *parent = nullptr);
    ~TfrmMain() override;

    static constexpr int StageCount = TGameRules::StagesPerLevel;

    // Controls, in declaration order.
    TPanel *pnlArene = nullptr;
    TPanel *Panel1 = nullptr;
    std::array<QLineEdit *, 24> Edits{};  // Edit1 .. Edit24 (Edits[0] is Edit1)
    TPanel *btn1 = nullptr;
    TPanel *btn5 = nullptr;
    TPanel *btn4 = nullptr;
    TPanel *btn2 = nullptr;
    TPanel *btn3 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    TButton *btnStart = nullptr;
    TPanel *pnlScore = nullptr;
    QPushButton *btnTop = nullptr;
    TPanel *pnlWebSite = nullptr;

    QLineEdit *Edit(int number) const { return Edits.at(number - 1); }
    TPanel *Square(int number) const;  // 1..4 the outer squares, 5 the centre
    // The square that reacts to a click now, or null when none does.
    TPanel *ArmedSquare() const;

    // Event handlers.
    void btnStartClick();
    void btnTopClick();
    void pnlWebSiteClick();
    void SquareClick(TPanel *Sender, const TPanelClick &click);
    // Clicks that count for nothing but are kept in the game's click log.
    void SquareIdleClick(TPanel *Sender, const TPanelClick &click);
    void pnlAreneClick(const TPanelClick &click);
    // Ctrl+P and the Top 10 box: the progress window, created the first time, kept open.
    void ShowProgress();
    TfrmProgress *Progress() const;

    // Writes "Tazmo.sco" and "Tazmo.ifo" (each file on its own, a failure shown in a box).
    // The program calls it when its loop ends, before anything says goodbye to the network;
    // the window's destruction then writes nothing more.
    void SaveFiles();

    // The game state, read-only from outside.
    TChrono *chrono() const { return Chrono.get(); }
    int32_t total() const { return Total; }
    int32_t clicks() const { return Clicks; }
    int32_t level() const { return Level; }
    int32_t stage() const { return Stage; }
    int32_t targetIndex() const { return TargetIndex; }
    bool gameOver() const { return GameOver; }
    bool wizard() const { return Wizard; }
    int32_t cyclesPerStage() const { return CyclesPerStage; }
    int32_t cycles() const { return Cycles; }
    QColor stageColor() const { return StageColor; }
    TDateTime targetTime() const { return TargetTime; }
    TDateTime elapsedTime() const { return ElapsedTime; }
    const QString &appPath() const { return AppPath; }
    const TSettings &settings() const { return Settings; }
    const TUserInfo *playerInfo() const { return PlayerInfo.get(); }
    // The stage times of the game in play in milliseconds, level 1 then level 2, for the history.
    const std::array<int32_t, 2 * StageCount> &stageTimes() const { return StageTimes; }

    // The last finished game, kept from its end until the next one ends: the row appended to
    // "Tazmo.his", every click of it (ms since Start's event), and the square generator's state
    // when Start was pressed.
    const TGameRecord &lastGame() const { return finishedGame; }
    const std::vector<TClick> &lastClicks() const { return finishedClicks; }
    uint32_t lastRandomState() const { return finishedRandomState; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The game state.
    std::unique_ptr<TChrono> Chrono;
    int32_t Total = 0;
    int64_t exactTotal = 0;  // the score in 64 bits; Total holds it within 32 bits
    bool stageHeld = false;  // the stage that just closed ran past the stopwatch's range
    int32_t Clicks = 0;
    int32_t Level = 0;
    int32_t Stage = 0;
    int32_t TargetIndex = 0;
    bool GameOver = false;
    bool Wizard = false;
    int32_t CyclesPerStage = 0;
    int32_t Cycles = 0;
    QColor StageColor;
    TDateTime TargetTime = 0;
    TDateTime ElapsedTime = 0;
    QString AppPath;
    TSettings Settings;
    std::unique_ptr<TUserInfo> PlayerInfo;
    // The stage times of the game in play in milliseconds, level 1 then level 2, for the history.
    std::array<int32_t, 2 * StageCount> StageTimes{};

    void createControls();
    void createScoreColumn();
    void createSquares();
    void createToolBar();
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void saveDetails();

    void SizeSquares(int NewWidth, int NewHeight, const QColor &NewColor);
    void ApplyLevel1Layout();
    void SetupLevel2();
    void ClearTimes();

    // The moment an input event made, by its own time stamp (0 for none) and the steady clock now.
    TInstant instantOf(quint64 eventStamp);
    void keepClick(int square, bool hit, const TPanelClick &click, const TInstant &at);
    int squareNumber(const TPanel *square) const;

    void ArmCentre(const TInstant &at);
    // Closes the stage in play (if any) and opens the next one, both at the moment `at`.
    void NextStage(const TInstant &at);
    // Stops the stopwatch on the stage in play at `at` and keeps its time for the score and the history.
    void closeStage(const TInstant &at);
    void AddToScore(int32_t Amount);
    void AddTimeScore();
    void EndGame();
    void KeepFinishedGame();
    void KeepInHistory();
    void KeepClicks();
    void SendResults();
    void arm(TPanel *square);
    void disarmAll();

    TClock *clock;
    bool shown = false;
    bool filesSaved = false;
    // Set when a game's end has run, so that it runs once a game; Start clears it.
    bool gameEnded = false;
    // This window's score table; the program-wide pointer names the latest window's.
    TScores *scores = nullptr;
    // The game history is read only when the progress window first needs it.
    std::unique_ptr<THistory> History;
    // The click log is made when the first game ends, and read by nobody here.
    std::unique_ptr<TClickLog> ClickLog;

    // The game in play: whether one is, Start's moment, its clicks, the generator at Start.
    bool playing = false;
    TInstant startedAt;
    std::vector<TClick> gameClicks;
    uint32_t startRandomState = 0;
    // The last finished game.
    TGameRecord finishedGame;
    std::vector<TClick> finishedClicks;
    uint32_t finishedRandomState = 0;
    // Made by the progress part, loaded when first needed (Parts.h).
    std::unique_ptr<TProgressWindow> frmProgress;
};

extern TfrmMain *frmMain;
// The program-wide score table, created and destroyed by the main window.
extern TScores *Scores;
