#include "GameFixture.h"

#include "History.h"
#include "Progress.h"

#include <QApplication>
#include <QChartView>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QTimeZone>
#include <functional>
#include <optional>
#include <random>

namespace {
const QColor Grey(160, 160, 164);
const QString NoGameYet = "You have not finished a game yet.";

// A finished game with the given stage times (12 for level 1 only, 24 for both levels).
TGameRecord Game(int32_t total, std::vector<int32_t> times, int minute = 0)
{
    TGameRecord game;
    game.SetFinished(QDateTime(QDate(2026, 12, 15), QTime(9, minute, 0), QTimeZone(3600)));
    game.Levels = times.size() > 12 ? 2 : 1;
    game.Total = total;
    for (size_t s = 0; s < times.size(); ++s)
        game.Times[s] = times[s];
    return game;
}

std::vector<int32_t> Level1(int32_t first, int32_t rest = 5000)
{
    std::vector<int32_t> times(12, rest);
    times[0] = first;
    return times;
}

std::vector<int32_t> BothLevels(int32_t first, int32_t firstOfLevel2)
{
    std::vector<int32_t> times = Level1(first);
    times.resize(24, 4000);
    times[12] = firstOfLevel2;
    return times;
}

TEST(ProgressData, NoGameGivesNothingToDraw)
{
    const TProgressData data = BuildProgressData({});
    EXPECT_EQ(data.Games, 0);
    EXPECT_TRUE(data.LastGame.empty());
    EXPECT_TRUE(data.Totals.isEmpty());
    EXPECT_TRUE(data.PerStage.empty());
}

TEST(ProgressData, LastGameBarsAreColouredUnderTheTargetAndGreyOverIt)
{
    // Stage targets: 10000, 9000, 8000, ...; the last game is under, at and over them.
    const std::vector<int32_t> times = {9999, 9000, 8001, 7000, 7000, 6501, 100, 7500, 8000, 9000, 9500, 10001};
    const TProgressData data = BuildProgressData({Game(10, Level1(20000), 1), Game(20, times, 2)});
    ASSERT_EQ(data.LastGame.size(), 12u);
    const bool over[12] = {false, false, true, false, false, true, false, false, false, false, false, true};
    for (int s = 1; s <= 12; ++s) {
        const TProgressData::TStageBar &bar = data.LastGame[size_t(s - 1)];
        EXPECT_EQ(bar.Stage, s);
        EXPECT_EQ(bar.TimeMs, times[size_t(s - 1)]) << s;
        EXPECT_EQ(bar.TargetMs, TGameRules::TargetMs(s)) << s;
        EXPECT_EQ(bar.OverTarget, over[s - 1]) << s;
        EXPECT_EQ(bar.Color, over[s - 1] ? Grey : QColor::fromRgb(TGameRules::Stage(s).Rgb)) << s;
    }
    EXPECT_EQ(data.Last.Total, 20);
}

TEST(ProgressData, LevelTwoBarsFollowTheLevelOneTargetsAndColours)
{
    const TProgressData data = BuildProgressData({Game(10, BothLevels(9000, 10500))});
    ASSERT_EQ(data.LastGame.size(), 24u);
    EXPECT_EQ(data.LastGame[12].Stage, 13);
    EXPECT_EQ(data.LastGame[12].TargetMs, 10000);
    EXPECT_TRUE(data.LastGame[12].OverTarget);
    EXPECT_EQ(data.LastGame[13].TargetMs, 9000);
    EXPECT_EQ(data.LastGame[13].Color, QColor(0, 255, 0));
    EXPECT_EQ(data.LastGame[23].TargetMs, 10000);
    EXPECT_EQ(data.LastGame[23].Color, QColor(0, 0, 128));
}

TEST(ProgressData, BestAndMedianPerStageOverAllGames)
{
    // Stage 1 over four games (an even count: the mean of 6000 and 7000); stage 13 over the two
    // games that reached level 2 (the mean of 3000 and 4001); stage 2 always 5000.
    const TProgressData data = BuildProgressData({Game(1, Level1(7000)), Game(2, BothLevels(9000, 4001)),
                                                  Game(3, Level1(5000)), Game(4, BothLevels(6000, 3000))});
    ASSERT_EQ(data.PerStage.size(), 24u);
    const TProgressData::TStageStat &first = data.PerStage[0];
    EXPECT_EQ(first.Stage, 1);
    EXPECT_EQ(first.Games, 4);
    EXPECT_EQ(first.BestMs, 5000);
    EXPECT_DOUBLE_EQ(first.MedianMs, 6500.0);
    EXPECT_EQ(first.TargetMs, 10000);
    EXPECT_EQ(data.PerStage[1].BestMs, 5000);
    EXPECT_DOUBLE_EQ(data.PerStage[1].MedianMs, 5000.0);
    const TProgressData::TStageStat &level2 = data.PerStage[12];
    EXPECT_EQ(level2.Stage, 13);
    EXPECT_EQ(level2.Games, 2);
    EXPECT_EQ(level2.BestMs, 3000);
    EXPECT_DOUBLE_EQ(level2.MedianMs, 3500.5);
    EXPECT_EQ(level2.TargetMs, 10000);
}

TEST(ProgressData, MedianOfAnOddCountIsTheMiddleTime)
{
    const TProgressData data =
        BuildProgressData({Game(1, Level1(9000)), Game(2, Level1(1000)), Game(3, Level1(4000))});
    ASSERT_EQ(data.PerStage.size(), 12u) << "no level 2 column when no game reached it";
    EXPECT_DOUBLE_EQ(data.PerStage[0].MedianMs, 4000.0);
    EXPECT_EQ(data.PerStage[0].BestMs, 1000);
}

TEST(ProgressData, TotalsInPlayingOrderWithTheBestSoFarAsSteps)
{
    std::vector<TGameRecord> games;
    for (int32_t total : {100, 50, 300, 200, 400, -20})
        games.push_back(Game(total, Level1(9000)));
    const TProgressData data = BuildProgressData(games);
    EXPECT_EQ(data.Totals, QList<QPointF>({{1, 100}, {2, 50}, {3, 300}, {4, 200}, {5, 400}, {6, -20}}));
    EXPECT_EQ(data.BestSoFar, QList<QPointF>({{1, 100}, {3, 100}, {3, 300}, {5, 300}, {5, 400}, {6, 400}}));
    EXPECT_EQ(data.BestTotal, 400);
}

TEST(ProgressData, ALongHistoryIsThinnedToEachRunsLowestAndHighestTotal)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> totals(-5000, 5000);
    std::vector<TGameRecord> games(10000, Game(0, Level1(9000)));
    for (TGameRecord &game : games)
        game.Total = totals(random);
    games[4321].Total = 9999;
    games[8765].Total = -9999;

    const TProgressData data = BuildProgressData(games, 100);
    ASSERT_LE(data.Totals.size(), 100);
    ASSERT_GE(data.Totals.size(), 50);
    double previous = 0;
    bool highest = false, lowest = false;
    for (const QPointF &p : data.Totals) {
        EXPECT_GT(p.x(), previous);
        previous = p.x();
        EXPECT_EQ(p.y(), games[size_t(p.x()) - 1].Total) << "a point is a real game";
        highest |= p == QPointF(4322, 9999);
        lowest |= p == QPointF(8766, -9999);
    }
    EXPECT_TRUE(highest);
    EXPECT_TRUE(lowest);
    // Each of the 50 runs of 200 games shows its own extremes.
    for (int run = 0; run < 50; ++run) {
        int32_t low = INT32_MAX, high = INT32_MIN;
        for (int i = run * 200; i < (run + 1) * 200; ++i) {
            low = std::min(low, games[size_t(i)].Total);
            high = std::max(high, games[size_t(i)].Total);
        }
        int found = 0;
        for (const QPointF &p : data.Totals)
            if (p.x() > run * 200 && p.x() <= (run + 1) * 200 && (p.y() == low || p.y() == high))
                ++found;
        EXPECT_EQ(found, 2) << "run " << run;
    }
    EXPECT_EQ(data.BestTotal, 9999);
    EXPECT_EQ(data.Games, 10000);
}

// A history of a given shape for the thinning: `count` games, every third of both levels when
// `mixed`, totals from `total(game index)`.
struct ThinningCase {
    const char *name;
    int count;
    bool mixed;
    std::function<int32_t(int)> total;
    int maxPoints = 200;
};

void PrintTo(const ThinningCase &c, std::ostream *out)
{
    *out << c.name;
}

class Thinning : public ::testing::TestWithParam<ThinningCase> {
public:
    std::vector<TGameRecord> games;

    void SetUp() override
    {
        const ThinningCase &c = GetParam();
        for (int g = 0; g < c.count; ++g)
            games.push_back(Game(c.total(g), c.mixed && g % 3 == 2 ? BothLevels(9000, 4000) : Level1(9000)));
    }

    // The games of a series by index, and each point's game drawn for real.
    std::vector<int> Series(int levels) const
    {
        std::vector<int> chosen;
        for (size_t g = 0; g < games.size(); ++g)
            if (games[g].Levels == levels)
                chosen.push_back(int(g));
        return chosen;
    }

    // Every point of a series unthinned, and the best so far as steps, as drawn from few games.
    QList<QPointF> FullTotals(const std::vector<int> &chosen) const
    {
        QList<QPointF> points;
        for (int g : chosen)
            points << QPointF(g + 1, games[size_t(g)].Total);
        return points;
    }

    QList<QPointF> FullBest(const std::vector<int> &chosen) const
    {
        QList<QPointF> steps;
        for (int g : chosen) {
            const int32_t total = games[size_t(g)].Total;
            if (steps.isEmpty())
                steps << QPointF(g + 1, total);
            else if (total > steps.last().y())
                steps << QPointF(g + 1, steps.last().y()) << QPointF(g + 1, total);
        }
        if (!steps.isEmpty() && steps.last().x() != double(games.size()))
            steps << QPointF(double(games.size()), steps.last().y());
        return steps;
    }
};

// The value of a step line after game x: that of its last point at x or before.
std::optional<double> StepAt(const QList<QPointF> &steps, double x)
{
    std::optional<double> value;
    for (const QPointF &p : steps)
        if (p.x() <= x)
            value = p.y();
    return value;
}

// Thinned or not, each run of GamesPerRun games (no wider than a pixel once thinned) shows its
// own lowest and highest total and ends at the same best so far: the picture of every game.
TEST_P(Thinning, EachRunDrawsItsExtremesAndTheBestSoFarOfEveryGame)
{
    const ThinningCase &c = GetParam();
    const TProgressData data = BuildProgressData(games, c.maxPoints);
    const int per = data.GamesPerRun;
    ASSERT_GE(per, 1);
    EXPECT_LE(qint64(c.count), qint64(per) * (c.maxPoints / 2)) << "no more runs than are drawn";
    const struct {
        int levels;
        const QList<QPointF> &totals, &best;
    } series[] = {{1, data.Totals, data.BestSoFar}, {2, data.TotalsBothLevels, data.BestSoFarBothLevels}};
    for (const auto &s : series) {
        SCOPED_TRACE(s.levels);
        const std::vector<int> chosen = Series(s.levels);
        const QList<QPointF> fullTotals = FullTotals(chosen), fullBest = FullBest(chosen);
        if (per == 1) {
            EXPECT_EQ(s.totals, fullTotals);
            EXPECT_EQ(s.best, fullBest);
        }
        EXPECT_LE(s.totals.size(), c.maxPoints);
        EXPECT_LE(s.best.size(), 2 * c.maxPoints + 1);
        double previous = 0;
        for (const QPointF &p : s.totals) {
            EXPECT_GT(p.x(), previous);
            previous = p.x();
            ASSERT_EQ(games[size_t(p.x()) - 1].Levels, s.levels);
            EXPECT_EQ(p.y(), games[size_t(p.x()) - 1].Total) << "a point is a real game";
        }
        for (int from = 0; from < c.count; from += per) {
            const int to = std::min(c.count, from + per);
            std::optional<double> low, high, drawnLow, drawnHigh;
            for (const QPointF &p : fullTotals)
                if (p.x() > from && p.x() <= to) {
                    low = std::min(low.value_or(p.y()), p.y());
                    high = std::max(high.value_or(p.y()), p.y());
                }
            for (const QPointF &p : s.totals)
                if (p.x() > from && p.x() <= to) {
                    drawnLow = std::min(drawnLow.value_or(p.y()), p.y());
                    drawnHigh = std::max(drawnHigh.value_or(p.y()), p.y());
                }
            EXPECT_EQ(drawnLow, low) << "games " << from + 1 << " to " << to;
            EXPECT_EQ(drawnHigh, high) << "games " << from + 1 << " to " << to;
            EXPECT_EQ(StepAt(s.best, to), StepAt(fullBest, to)) << "after game " << to;
            // Inside the run the line stays between the bests at its ends.
            for (const QPointF &p : s.best)
                if (p.x() > from && p.x() <= to) {
                    EXPECT_GE(p.y(), StepAt(fullBest, from).value_or(p.y()));
                    EXPECT_LE(p.y(), StepAt(fullBest, to).value_or(-1e18));
                }
        }
        EXPECT_EQ(s.best.isEmpty(), chosen.empty());
        if (!chosen.empty()) {
            EXPECT_EQ(s.best.last(), fullBest.last());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Thinning,
    ::testing::Values(ThinningCase{"Empty", 0, false, [](int) { return 0; }},
                      ThinningCase{"OneGame", 1, false, [](int) { return -40; }},
                      ThinningCase{"FewGamesDrawnWhole", 90, true, [](int g) { return (g * 7919) % 1000 - 300; }},
                      ThinningCase{"AllEqual", 9000, false, [](int) { return 1234; }},
                      ThinningCase{"Rising", 9000, true, [](int g) { return g * 3 - 5000; }},
                      ThinningCase{"Falling", 9000, true, [](int g) { return 20000 - g * 2; }},
                      ThinningCase{"Random", 9000, true,
                                   [](int g) {
                                       std::mt19937 noise{unsigned(g)};
                                       return int32_t(noise() % 20001) - 10000;
                                   }},
                      ThinningCase{"RisingWithNoise", 50000, true,
                                   [](int g) {
                                       std::mt19937 noise{unsigned(g)};
                                       return g / 10 + int32_t(noise() % 3001);
                                   },
                                   1000}),
    [](const auto &info) { return std::string(info.param.name); });

// The progress window through the real main window.
class ProgressWindow : public GameFixture {
public:
    void OpenActiveWindow()
    {
        OpenWindow();
        window->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window.get(), 5000);
    }

    void PressCtrlP()
    {
        window->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window.get(), 5000);
        QTest::keyClick(window.get(), Qt::Key_P, Qt::ControlModifier);
    }

    // Level 1 with every stage `ms` long, then No to level 2 (or Yes and level 2 as well),
    // and No to sending.
    void PlayGame(qint64 ms, bool level2 = false)
    {
        boxes.QueueAnswer(level2 ? TModalResult::Yes : TModalResult::No);
        boxes.QueueAnswer(TModalResult::No);
        Click(window->btnStart);
        for (int level = 1; level <= (level2 ? 2 : 1); ++level)
            for (int stage = 1; stage <= 12; ++stage)
                PlayStage(stage == 1 && level == 1 ? 3 : 4, ms + stage);
        ASSERT_TRUE(window->btnStart->isEnabled()) << "the game has ended";
    }

    std::vector<TGameRecord> FileGames() const
    {
        THistory history(dir.Path());
        EXPECT_TRUE(history.Load().Ok());
        return history.Games();
    }
};

TEST_F(ProgressWindow, CtrlPOpensAPlainTopLevelWindow)
{
    OpenActiveWindow();
    EXPECT_EQ(window->Progress(), nullptr) << "created on first use";
    PressCtrlP();
    TfrmProgress *progress = window->Progress();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(progress->isWindow());
    EXPECT_EQ(progress->windowTitle(), "Tazmo progress");
    EXPECT_EQ(progress->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(progress->lblSummary->text(), NoGameYet);
    EXPECT_FALSE(progress->chtLastGame->isVisible());
    EXPECT_FALSE(progress->chtTotals->isVisible());
    EXPECT_FALSE(progress->chtStages->isVisible());

    // Closed and opened again: the same window comes back.
    progress->close();
    PressCtrlP();
    EXPECT_EQ(window->Progress(), progress);
    EXPECT_TRUE(progress->isVisible());
}

TEST_F(ProgressWindow, TheTopTenBoxKeepsItsTextAndOffersTheWindow)
{
    OpenWindow();
    Scores->AddScore(500);
    Scores->AddScore(300);
    Click(window->btnTop);  // OK
    EXPECT_EQ(window->Progress(), nullptr);
    boxes.QueueButtonAnswer(true);
    Click(window->btnTop);  // Progress...
    EXPECT_EQ(boxes.Messages().mid(1), QStringList({"500\r\n300\r\n", "500\r\n300\r\n"}));
    ASSERT_EQ(boxes.Log.size(), 3u);
    EXPECT_EQ(boxes.Log[1].extraButton, "Progress...");
    EXPECT_EQ(boxes.Log[2].extraButton, "Progress...");
    ASSERT_NE(window->Progress(), nullptr);
    EXPECT_TRUE(window->Progress()->isVisible());
    EXPECT_EQ(window->Progress()->windowTitle(), "Tazmo progress");
}

TEST_F(ProgressWindow, OpeningItDuringAStageStopsNothing)
{
    OpenActiveWindow();
    Click(window->btnStart);
    Cycle();
    Click(window->btn5);
    TPanel *armed = Armed();
    ASSERT_NE(armed, nullptr);
    clock.Advance(1500);
    PressCtrlP();
    ASSERT_NE(window->Progress(), nullptr);
    EXPECT_TRUE(window->Progress()->isVisible());
    EXPECT_EQ(Armed(), armed) << "the armed square stays armed";
    clock.Advance(500);
    Click(armed);
    PlayStage(1, 1000);
    EXPECT_EQ(window->Edit(2)->text(), "00:03:000") << "the clock ran on while the window opened";
}

TEST_F(ProgressWindow, AFinishedGameIsAppendedWithItsStageTimes)
{
    OpenWindow();
    PlayGame(6000);
    TGameRecord expected;
    expected.SetFinished(clock.LocalTime());
    expected.Levels = 1;
    expected.Total = window->total();
    for (int s = 1; s <= 12; ++s)
        expected.Times[size_t(s - 1)] = int32_t(6000 + s);
    EXPECT_EQ(FileGames(), std::vector<TGameRecord>({expected}));
    EXPECT_TRUE(dir.Read("Tazmo.his").startsWith(THistory::Header + "\r\n2026-12-15T09:0"));

    // A second game reaches level 2: all 24 times, none left over from the first game.
    PlayGame(5000, true);
    const std::vector<TGameRecord> games = FileGames();
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[1].Levels, 2);
    EXPECT_EQ(games[1].Total, window->total());
    for (int s = 1; s <= 24; ++s)
        EXPECT_EQ(games[1].Times[size_t(s - 1)], 5000 + (s - 1) % 12 + 1) << s;
}

TEST_F(ProgressWindow, TheGameIsKeptBeforeTheVerdictIsShown)
{
    OpenActiveWindow();
    PressCtrlP();
    size_t inFile = 0;
    int inWindow = 0;
    boxes.OnConfirm = [&](const QString &text) {
        if (!text.startsWith("Sorry"))
            return;
        inFile = FileGames().size();
        inWindow = window->Progress()->Data().Games;
    };
    PlayGame(6000);
    EXPECT_EQ(inFile, 1u) << "a program killed while the verdict is up has kept the game";
    EXPECT_EQ(inWindow, 1);
}

TEST_F(ProgressWindow, AnOpenWindowShowsAGameAsItEnds)
{
    OpenActiveWindow();
    PressCtrlP();
    TfrmProgress *progress = window->Progress();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->lblSummary->text(), NoGameYet);
    PlayGame(8000);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->Data().Games, 1);
    EXPECT_EQ(progress->Data().LastGame.size(), 12u);
    EXPECT_EQ(progress->Data().Last.Total, window->total());
    EXPECT_TRUE(progress->chtLastGame->isVisible());
    EXPECT_TRUE(progress->chtTotals->isVisible());
    EXPECT_TRUE(progress->chtStages->isVisible());
    EXPECT_TRUE(progress->lblSummary->text().startsWith("1 game from 2026-12-15")) << progress->lblSummary->text().toStdString();
    PlayGame(7000);
    EXPECT_EQ(progress->Data().Games, 2);
    EXPECT_EQ(progress->Data().Totals.size(), 2);
}

TEST_F(ProgressWindow, AHistoryWrittenBeforeIsShownWhenOpened)
{
    THistory earlier(dir.Path());
    ASSERT_TRUE(earlier.Append(Game(1200, Level1(9000), 1)).Ok());
    ASSERT_TRUE(earlier.Append(Game(1500, BothLevels(8000, 7000), 2)).Ok());
    OpenActiveWindow();
    PressCtrlP();
    const TProgressData &data = window->Progress()->Data();
    EXPECT_EQ(data.Games, 2);
    EXPECT_EQ(data.BestTotal, 1500);
    EXPECT_EQ(data.LastGame.size(), 24u);
    EXPECT_EQ(data.PerStage.size(), 24u);
}

TEST_F(ProgressWindow, StartUpReadsNoHistoryAndAnUnreadableOneIsReportedOnce)
{
    ASSERT_TRUE(QDir(dir.Path()).mkdir("Tazmo.his"));
    OpenActiveWindow();  // any error box now would fail the test
    EXPECT_TRUE(boxes.Errors().isEmpty());

    boxes.AllowErrors = true;
    PressCtrlP();
    const QString failure = "Cannot open file " + dir.File("Tazmo.his");
    EXPECT_EQ(boxes.Errors(), QStringList({failure + "."}));
    ASSERT_NE(window->Progress(), nullptr);
    EXPECT_TRUE(window->Progress()->isVisible());
    EXPECT_EQ(window->Progress()->lblSummary->text(), "The game history cannot be read: " + failure);
    EXPECT_FALSE(window->Progress()->chtTotals->isVisible());

    window->Progress()->close();
    PressCtrlP();
    PlayGame(6000);
    EXPECT_EQ(boxes.Errors().size(), 1) << "reported once";
    EXPECT_TRUE(QFileInfo(dir.File("Tazmo.his")).isDir());
    EXPECT_TRUE(QDir(dir.File("Tazmo.his")).isEmpty());
}

TEST_F(ProgressWindow, AForeignFileIsNeverAppendedTo)
{
    const QByteArray foreign = "my notes\r\nabout mice\r\n";
    dir.Write("Tazmo.his", foreign);
    OpenWindow();
    boxes.AllowErrors = true;
    PlayGame(6000);
    PlayGame(6000);
    EXPECT_EQ(boxes.Errors(), QStringList({dir.File("Tazmo.his") + " is not a Tazmo game history."}));
    EXPECT_EQ(dir.Read("Tazmo.his"), foreign);
}

TEST_F(ProgressWindow, ClosingTheGameEndsTheProgramWithTheProgressWindowStillOpen)
{
    OpenActiveWindow();
    PressCtrlP();
    ASSERT_TRUE(window->Progress()->isVisible());
    // The program's own loop: it must end once the game is closed, or give up after a while.
    // The give-up timer dies with the test: left armed, it would end the loops of the boxes of
    // whichever test runs five seconds later.
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
    giveUp.start(5000);
    EXPECT_EQ(QApplication::exec(), 0);
}
}
