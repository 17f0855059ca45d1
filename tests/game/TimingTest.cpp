// Stage times come from the input events' own time stamps: clicks on the real squares, Start and
// the answer to the level question, sent with chosen stamps, while a steady clock that jumps at
// every read disagrees with them. Every click of a game goes into Tazmo.clk beside its history.
#include "GameFixture.h"

#include "ClickLog.h"
#include "GameRules.h"
#include "History.h"
#include "Progress.h"
#include "Random.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QLineEdit>
#include <limits>
#include <numeric>

// A click as its row in the click log would read.
void PrintTo(const TClick &c, std::ostream *os)
{
    *os << TClickLog::FormatRows(TGameRecord(), {c}).trimmed().constData();
}

namespace {
// A log read whole, or a failed test.
template <class TLog>
const auto &LoadedGames(TLog &log)
{
    EXPECT_TRUE(log.Load().Ok()) << log.LoadError().toStdString();
    return log.Games();
}

// A steady clock that jumps 37 ms at every read: a stage measured on it would show.
class JumpingClock : public FakeClock {
public:
    qint64 SteadyMilliseconds() override { return FakeClock::SteadyMilliseconds() + (jumped += 37); }

private:
    qint64 jumped = 0;
};

// Where the stamps of a game lie on the platform's clock.
struct StampCase {
    const char *name;
    quint64 base;  // Start's stamp
    bool wraps;    // 32-bit stamps, as the X server's: they wrap to 0 after 2^32 - 1
};

void PrintTo(const StampCase &c, std::ostream *os) { *os << c.name; }

class Timing : public GameFixture {
public:
    // The window on the jumping clock; the instructions box is expected.
    void OpenOnJumpingClock()
    {
        window = MakeMainWindow(jumping, dir.Path());
        frmMain = window.get();
        EXPECT_TRUE(ShowMainWindow(*window, boxes)) << "the instructions never came";
    }

    // The stamp of the moment t ms after Start.
    quint64 Stamp(qint64 t) const
    {
        const quint64 s = stamps.base + quint64(t);
        return stamps.wraps ? s & 0xFFFFFFFFu : s;
    }

    // A click t ms after Start, at `pos` in the widget (its centre when none).
    void ClickAt(QWidget *widget, qint64 t, std::optional<QPoint> pos = std::nullopt)
    {
        ASSERT_NE(Stamp(t), 0u) << "a stamp of 0 reads as none";
        StampedClick(widget, Stamp(t), pos);
    }

    // The cycles of a stage that opened at `opened`, its last click `ms` later; every click's
    // moment goes into `moments`.
    void PlayStageAt(int cycles, qint64 opened, qint64 ms)
    {
        for (int c = 1; c <= cycles; ++c) {
            ASSERT_EQ(Armed(), window->btn5);
            const qint64 centre = opened + ms * (2 * c - 1) / (2 * cycles);
            ClickAt(window->btn5, centre);
            moments.push_back(centre);
            TPanel *outer = Armed();
            ASSERT_NE(outer, nullptr);
            const qint64 at = opened + ms * c / cycles;
            ClickAt(outer, at);
            moments.push_back(at);
        }
    }

    // Level `level` from `opened` with the given stage times; the moment its last stage closed.
    qint64 PlayLevelAt(int level, qint64 opened, const std::array<qint64, 12> &ms)
    {
        for (int s = 0; s < 12; ++s) {
            PlayStageAt(level == 1 && s == 0 ? 3 : 4, opened, ms[size_t(s)]);
            opened += ms[size_t(s)];
        }
        return opened;
    }

    JumpingClock jumping;
    StampCase stamps{"", 5000000, false};
    std::vector<qint64> moments;  // every click's moment, ms after Start, in order
};

const std::array<qint64, 12> Level1Ms = {6789, 9001, 8111, 7433, 7002, 6004, 7777, 7123, 8642, 9999, 9501, 10037};
const std::array<qint64, 12> Level2Ms = {8123, 8999, 8001, 7499, 6998, 6501, 7003, 7511, 8013, 9007, 9409, 12345};

class ExactStageTimes : public Timing, public ::testing::WithParamInterface<StampCase> {};

TEST_P(ExactStageTimes, AreTheDifferencesOfTheEventsStamps)
{
    stamps = GetParam();
    OpenOnJumpingClock();
    // The level question is up a minute: that minute belongs to no stage.
    const qint64 close12 = std::accumulate(Level1Ms.begin(), Level1Ms.end(), qint64(0));
    const qint64 yes = close12 + 61000;
    boxes.QueueAnswer(TModalResult::Yes, Stamp(yes));
    boxes.QueueAnswer(TModalResult::No);
    ClickAt(window->btnStart, 0);
    EXPECT_EQ(PlayLevelAt(1, 0, Level1Ms), close12);
    const qint64 end = PlayLevelAt(2, yes, Level2Ms);
    ASSERT_TRUE(window->btnStart->isEnabled()) << "the game did not end";

    std::array<int32_t, 24> expected;
    for (int s = 0; s < 12; ++s) {
        expected[size_t(s)] = int32_t(Level1Ms[size_t(s)]);
        expected[size_t(12 + s)] = int32_t(Level2Ms[size_t(s)]);
    }
    EXPECT_EQ(window->stageTimes(), expected);
    EXPECT_EQ(window->Edit(2)->text(), "00:08:123");
    EXPECT_EQ(window->Edit(24)->text(), "00:12:345");
    // The game's time is Start to its last click, less the question's minute.
    EXPECT_EQ(std::accumulate(expected.begin(), expected.end(), qint64(0)), end - 61000);

    EXPECT_EQ(window->lastGame().Times, expected);
    THistory history(dir.Path());
    ASSERT_EQ(LoadedGames(history).size(), 1u);
    EXPECT_EQ(LoadedGames(history)[0], window->lastGame());
    ASSERT_EQ(window->lastClicks().size(), moments.size());
    for (size_t i = 0; i < moments.size(); ++i)
        EXPECT_EQ(window->lastClicks()[i].Ms, moments[i]) << "click " << i + 1;
}

constexpr quint64 Wrap = quint64(1) << 32;

INSTANTIATE_TEST_SUITE_P(
    Stamps, ExactStageTimes,
    ::testing::Values(StampCase{"Ordinary", 5000000, false},
                      // Level 1 runs over the X server's wrap, 40 s after Start.
                      StampCase{"AcrossTheWrap", Wrap - 40000 + 3, true},
                      StampCase{"SixtyFourBitStamps", (quint64(1) << 40) + 17, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The confirmation boxes are the real ones for the level question, the scripted ones otherwise.
class RealLevelQuestion : public TBoxes {
public:
    explicit RealLevelQuestion(ScriptedBoxes &scripted) : scripted(scripted)
    {
        SetBoxes(nullptr);
        real = &Boxes();
        SetBoxes(this);
    }
    ~RealLevelQuestion() override { SetBoxes(&scripted); }

    void ShowMessage(const QString &text) override { scripted.ShowMessage(text); }
    void ShowMessage(const QString &text, const QString &details) override { scripted.ShowMessage(text, details); }
    bool ShowMessageWithButton(const QString &text, const QString &button) override
    {
        return scripted.ShowMessageWithButton(text, button);
    }
    TModalResult Confirm(const QString &text, TConfirmButtons buttons) override
    {
        return text.contains(u"wizard\" title") ? real->Confirm(text, buttons) : scripted.Confirm(text, buttons);
    }
    void ShowError(const QString &text) override { scripted.ShowError(text); }
    void ShowError(const QString &text, const QString &details) override { scripted.ShowError(text, details); }
    TModalResult ShowModal(QDialog &window) override { return scripted.ShowModal(window); }

private:
    ScriptedBoxes &scripted;
    TBoxes *real = nullptr;
};

// Answers the first message box shown while it lives: the answer is queued when the box
// shows, so it is delivered by the box's own loop, whenever that gets to run.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(std::function<void(QMessageBox *)> answer) : answer(std::move(answer))
    {
        qApp->installEventFilter(this);
    }
    ~BoxAnswerer() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (event->type() == QEvent::Show && box && !queued) {
            queued = true;
            QMetaObject::invokeMethod(
                box,
                [this, box] {
                    answered = true;
                    answer(box);
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

    bool answered = false;

private:
    std::function<void(QMessageBox *)> answer;
    bool queued = false;
};

struct AnswerCase {
    const char *name;
    std::function<void(QMessageBox *box, quint64 stamp)> answer;
};

void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.name; }

class LevelQuestion : public Timing, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(LevelQuestion, LevelTwoOpensWithTheEventThatSaidYes)
{
    OpenOnJumpingClock();
    RealLevelQuestion question(boxes);
    const qint64 close12 = std::accumulate(Level1Ms.begin(), Level1Ms.end(), qint64(0));
    const qint64 yes = close12 + 4321;
    // The player answers the box once it is up, from inside its own loop.
    BoxAnswerer player([&](QMessageBox *box) { GetParam().answer(box, Stamp(yes)); });
    ClickAt(window->btnStart, 0);
    PlayLevelAt(1, 0, Level1Ms);
    ASSERT_TRUE(player.answered) << "the level question never came";
    ASSERT_EQ(window->level(), 2);
    PlayStageAt(4, yes, 8123);
    EXPECT_EQ(window->stageTimes()[11], 10037);
    EXPECT_EQ(window->stageTimes()[12], 8123);
    EXPECT_EQ(window->Edit(2)->text(), "00:08:123");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LevelQuestion,
    ::testing::Values(AnswerCase{"ClickOnYes",
                                 [](QMessageBox *box, quint64 stamp) {
                                     for (QAbstractButton *b : box->buttons())
                                         if (b->text() == "&Yes")
                                             StampedClick(b, stamp);
                                 }},
                      AnswerCase{"Enter", [](QMessageBox *box, quint64 stamp) { StampedKey(box, Qt::Key_Return, stamp); }}),
    [](const auto &info) { return std::string(info.param.name); });

// How Start is pressed, and whether that gives its stage an event stamp to start from.
struct StartCase {
    const char *name;
    std::function<void(TfrmMain &w, quint64 stamp)> press;
    bool stamped;
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class StartPressed : public Timing, public ::testing::WithParamInterface<StartCase> {};

// The steady clock runs at twice the pace of the events' clock: a stage timed from a stamp at
// one end and a steady count at the other would show it.
TEST_P(StartPressed, ItsStageIsTimedOnOneClockAtBothEnds)
{
    OpenWindow();
    const qint64 steadyAtStart = clock.SteadyMilliseconds();
    const auto at = [&](QWidget *widget, qint64 t) {
        clock.SetSteady(steadyAtStart + 2 * t);
        ClickAt(widget, t);
    };
    GetParam().press(*window, Stamp(0));
    ASSERT_FALSE(window->btnStart->isEnabled()) << "Start was not pressed";
    for (int c = 1; c <= 3; ++c) {
        at(window->btn5, 1000 * c - 500);
        at(Armed(), 1000 * c);
    }
    for (int c = 1; c <= 4; ++c) {
        at(window->btn5, 3000 + 1000 * c - 500);
        at(Armed(), 3000 + 1000 * c);
    }
    const bool stamped = GetParam().stamped;
    EXPECT_EQ(window->stageTimes()[0], stamped ? 3000 : 6000);
    EXPECT_EQ(window->stageTimes()[1], 4000) << "both ends stamped: the stamps alone";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StartPressed,
    ::testing::Values(StartCase{"Click", [](TfrmMain &w, quint64 s) { StampedClick(w.btnStart, s); }, true},
                      StartCase{"SpaceKey", [](TfrmMain &w, quint64 s) { StampedKey(w.btnStart, Qt::Key_Space, s); }, true},
                      StartCase{"ByTheProgram", [](TfrmMain &w, quint64) { w.btnStart->click(); }, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Timing, EveryClickOfTheGameIsKeptBesideItsHistoryLine)
{
    OpenOnJumpingClock();
    boxes.QueueAnswer(TModalResult::No);
    boxes.QueueAnswer(TModalResult::No);
    ClickAt(window->btn5, 1);  // before Start: no game, nothing kept
    const uint32_t generator = RandomState();
    ClickAt(window->btnStart, 100);
    // Stage 1: a click on a square that is not armed, one on the armed centre off its middle,
    // the centre again (no longer armed), and the bare playfield.
    const QPoint middle = window->btn5->rect().center();
    const QPoint corner = window->btn1->rect().center();
    ClickAt(window->btn1, 150, QPoint(3, 4));
    ClickAt(window->btn5, 200, middle + QPoint(2, -3));
    ClickAt(window->btn5, 250, middle + QPoint(-1, 0));
    ClickAt(window->pnlArene, 300, QPoint(300, 300));
    TPanel *outer = Armed();
    ClickAt(outer, 400, outer->rect().center() + QPoint(-5, 6));
    const int first = window->targetIndex();
    moments.clear();
    PlayStageAt(2, 400, 1600);  // the rest of stage 1
    qint64 opened = 2000;
    for (int s = 1; s < 12; ++s) {
        PlayStageAt(4, opened, Level1Ms[size_t(s)]);
        opened += Level1Ms[size_t(s)];
    }
    ASSERT_TRUE(window->btnStart->isEnabled()) << "the game did not end";
    ClickAt(window->btn5, opened + 500);  // after the end: nothing kept

    const std::vector<TClick> &clicks = window->lastClicks();
    ASSERT_EQ(clicks.size(), 5u + moments.size());
    EXPECT_EQ(clicks[0], (TClick{1, 1, 50, 1, false, 3 - corner.x(), 4 - corner.y()}));
    EXPECT_EQ(clicks[1], (TClick{1, 1, 100, 5, true, 2, -3}));
    EXPECT_EQ(clicks[2], (TClick{1, 1, 150, 5, false, -1, 0}));
    EXPECT_EQ(clicks[3], (TClick{1, 1, 200, 0, false, std::nullopt, std::nullopt}));
    EXPECT_EQ(clicks[4], (TClick{1, 1, 300, first, true, -5, 6}));
    for (size_t i = 0; i < moments.size(); ++i) {
        const TClick &c = clicks[5 + i];
        EXPECT_EQ(c.Ms, moments[i] - 100) << "click " << 6 + i;
        EXPECT_TRUE(c.Hit);
        EXPECT_EQ(c.Dx, 0);
        EXPECT_EQ(c.Stage, i < 4 ? 1 : 2 + int(i - 4) / 8) << "click " << 6 + i;
    }

    // The file holds the same, under the game's finish as the history line has it.
    THistory history(dir.Path());
    ASSERT_EQ(LoadedGames(history).size(), 1u);
    EXPECT_EQ(LoadedGames(history)[0], window->lastGame());
    TClickLog log(dir.Path());
    ASSERT_EQ(LoadedGames(log).size(), 1u);
    EXPECT_EQ(LoadedGames(log)[0].Finished, window->lastGame().FinishedText());
    EXPECT_EQ(LoadedGames(log)[0].Clicks, clicks);
    EXPECT_TRUE(dir.Read("Tazmo.clk").startsWith("finished,level,stage,ms,square,hit,dx,dy\r\n"));

    // The generator's state at Start replays the game's outer squares.
    EXPECT_EQ(window->lastRandomState(), generator);
    uint32_t state = window->lastRandomState();
    std::vector<int> replayed;
    for (const TClick &c : clicks)
        if (c.Hit && c.Square == 5)
            replayed.push_back(RandomBelow(state, 4) + 1);
    std::vector<int> played;
    for (size_t i = 0; i < clicks.size(); ++i)
        if (clicks[i].Hit && clicks[i].Square != 5)
            played.push_back(clicks[i].Square);
    EXPECT_EQ(replayed, played);
}

// A click log that cannot be written is reported once; the history, the progress window and
// the finished game in memory lose nothing by it.
TEST_F(Timing, AClickLogThatCannotBeWrittenCostsNothingElse)
{
    ASSERT_TRUE(QDir(dir.Path()).mkdir("Tazmo.clk"));
    OpenWindow();
    boxes.AllowErrors = true;
    for (int game = 1; game <= 2; ++game) {
        boxes.QueueAnswer(TModalResult::No);
        boxes.QueueAnswer(TModalResult::No);
        PlayLevelOne(*window, clock, {9000, 9000, 8000, 7500, 7000, 6500, 7000, 7500, 8000, 9000, 9500, 10000});
        ASSERT_TRUE(window->btnStart->isEnabled()) << "game " << game << " did not end";
        EXPECT_EQ(window->lastClicks().size(), 94u);
    }
    EXPECT_EQ(boxes.Errors(), QStringList{"Cannot open file " + dir.File("Tazmo.clk") + "."});
    THistory history(dir.Path());
    ASSERT_EQ(LoadedGames(history).size(), 2u);
    EXPECT_EQ(LoadedGames(history)[1], window->lastGame());
    EXPECT_EQ(LoadedGames(history)[1].Times[0], 9000);
    window->ShowProgress();
    ASSERT_NE(window->Progress(), nullptr);
    EXPECT_EQ(window->Progress()->Data().Games, 2);
}
}

namespace {
// Stages longer than the stopwatch's 24 hours: each time is shown and filed held at the longest
// the stopwatch tells, with a note, and the total that runs past 32 bits is held at its end,
// never wrapped to a high score.
TEST_F(Timing, StagesBeyondTheStopwatchAndTotalsBeyond32BitsAreHeldNeverWrapped)
{
    OpenWindow();
    boxes.QueueAnswer(TModalResult::No);
    boxes.QueueAnswer(TModalResult::No);
    constexpr int DayAndAnHour = 25 * 3600 * 1000;
    std::array<int, TfrmMain::StageCount> stages;
    stages.fill(DayAndAnHour);
    stages[0] = 9000;
    PlayLevelOne(*window, clock, stages, 300);
    ASSERT_TRUE(window->btnStart->isEnabled()) << "the game did not end";

    EXPECT_EQ(window->Edit(2)->text(), "00:09:000");
    EXPECT_TRUE(window->Edit(2)->toolTip().isEmpty());
    for (int stage = 2; stage <= TfrmMain::StageCount; ++stage) {
        EXPECT_EQ(window->Edit(2 * stage)->text(), "59:59:999") << "stage " << stage;
        EXPECT_TRUE(window->Edit(2 * stage)->toolTip().contains("24 hours")) << "stage " << stage;
        EXPECT_EQ(window->lastGame().Times[size_t(stage - 1)], TGameRules::StopwatchRangeMs);
    }
    // 11 stages of 23:59:59.999 cost 11 x 235,959,999 less their targets: beyond 32 bits.
    EXPECT_EQ(window->total(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(window->pnlScore->Caption(), "   Score : -2147483648");
    EXPECT_TRUE(window->pnlScore->toolTip().contains("32-bit")) << window->pnlScore->toolTip().toStdString();
    EXPECT_EQ(window->lastGame().Total, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(TGameRules::Total(1, window->lastGame().Times), window->lastGame().Total) << "filed as the rules total it";
    THistory history(dir.Path());
    ASSERT_EQ(LoadedGames(history).size(), 1u);
    EXPECT_EQ(LoadedGames(history)[0].Total, std::numeric_limits<int32_t>::min());
}
}
