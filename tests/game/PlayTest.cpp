#include "GameFixture.h"

#include "SendScore.h"

namespace {
using Play = GameFixture;

const QString LevelQuestionText = "You have reach the first breath area\r\nDo you want to get the \"wizard\" title ?";
const QString SundayDriver = "Sorry, but we have to tag you as a sunday mouse driver !\r\nDo you want to send the results ?";
const QString Wizard = "Now you can tell to anyone your a mouse wizard\r\nDo you want to send the results ?";

// The squares' sizes, places and colours at a stage, as a row of a table.
struct Placing {
    int level, stage, size;
    QPoint btn1, btn2, btn3, btn4, btn5;
    QColor outer;
};

void expectPlacing(TfrmMain &w, const Placing &p)
{
    const QPoint places[5] = {p.btn1, p.btn2, p.btn3, p.btn4, p.btn5};
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(w.Square(n)->geometry(), QRect(places[n - 1], QSize(p.size, p.size)))
            << "level " << p.level << " stage " << p.stage << " btn" << n;
        // The centre is black whether armed or not; an outer square is black only while armed.
        if (n == 5 || w.Square(n) != w.ArmedSquare()) {
            EXPECT_EQ(w.Square(n)->Color(), n == 5 ? QColor(Qt::black) : p.outer) << "btn" << n;
        }
    }
}

// Level 1 from Start to the level question, every stage at exactly its target time.
void playLevelAtTargets(GameFixture &f, TfrmMain &w, std::function<void(int stage)> atStageOpen = {})
{
    for (int stage = 1; stage <= 12; ++stage) {
        if (atStageOpen)
            atStageOpen(stage);
        const int cycles = (stage == 1 && w.level() == 1) ? 3 : 4;
        f.PlayStage(cycles, GameFixture::TargetMs[stage - 1]);
    }
}

TEST_F(Play, StartResetsArmsTheCentreAndOpensStageOne)
{
    OpenWindow();
    Click(window->btnStart);
    EXPECT_FALSE(window->btnStart->isEnabled());
    EXPECT_EQ(window->pnlScore->Caption(), "   Score : 0");
    EXPECT_EQ(Armed(), window->btn5);
    EXPECT_EQ(window->stage(), 1);
    EXPECT_EQ(window->cycles(), 1);
    expectPlacing(*window, {1, 1, 60, {130, 18}, {18, 130}, {130, 242}, {242, 130}, {130, 130}, QColor(255, 255, 0)});
}

TEST_F(Play, SquaresFollowTheStageTableInBothLevels)
{
    OpenWindow();
    boxes.QueueAnswer(TModalResult::Yes);  // go on to level 2
    boxes.QueueAnswer(TModalResult::No);   // do not send
    Click(window->btnStart);
    playLevelAtTargets(*this, *window, [&](int stage) {
        if (stage == 12)
            expectPlacing(*window, {1, 12, 16, {152, 40}, {40, 152}, {152, 264}, {264, 152}, {152, 152}, QColor(0, 0, 128)});
    });
    // Level 2, stage 1 is open now.
    EXPECT_EQ(window->windowTitle(), "Zelvix Tazmo level 2");
    EXPECT_EQ(window->pnlArene->Color(), QColor(Qt::black));
    expectPlacing(*window, {2, 1, 60, {242, 18}, {18, 242}, {146, 242}, {242, 146}, {18, 18}, QColor(255, 255, 0)});
    for (int r = 1; r <= 12; ++r)
        EXPECT_EQ(window->Edit(2 * r)->text(), "") << "row " << r;
    playLevelAtTargets(*this, *window, [&](int stage) {
        if (stage == 12)
            expectPlacing(*window, {2, 12, 16, {264, 40}, {40, 264}, {168, 264}, {264, 168}, {40, 40}, QColor(0, 0, 128)});
    });
    EXPECT_EQ(boxes.Confirms(), QStringList({LevelQuestionText, Wizard}));
}

TEST_F(Play, StageOneClosesOnTheSixthClickAndLaterStagesOnTheEighth)
{
    OpenWindow();
    Click(window->btnStart);
    int clicks = 0;
    auto clickArmed = [&] {
        Click(Armed());
        ++clicks;
    };
    while (window->stage() == 1)
        clickArmed();
    EXPECT_EQ(clicks, 6);
    clicks = 0;
    while (window->stage() == 2)
        clickArmed();
    EXPECT_EQ(clicks, 8);
}

TEST_F(Play, ClicksOnSquaresThatAreNotArmedDoNothing)
{
    OpenWindow();
    Click(window->btnStart);
    Cycle(1000);
    const int32_t total = window->total(), clicks = window->clicks();
    for (int n = 1; n <= 4; ++n)
        Click(window->Square(n));
    EXPECT_EQ(Armed(), window->btn5);
    Click(window->btn5);
    TPanel *outer = Armed();
    // A second click on the centre, and clicks on the other outer squares, are ignored.
    Click(window->btn5);
    for (int n = 1; n <= 4; ++n)
        if (window->Square(n) != outer)
            Click(window->Square(n));
    EXPECT_EQ(Armed(), outer);
    EXPECT_EQ(window->total(), total);
    EXPECT_EQ(window->clicks(), clicks + 1);
}

TEST_F(Play, NoAtTheLevelQuestionEndsTheGameWithTheClickScoresOfLevelOne)
{
    OpenWindow();
    boxes.QueueAnswer(TModalResult::No);
    boxes.QueueAnswer(TModalResult::No);
    Click(window->btnStart);
    playLevelAtTargets(*this, *window, [&](int stage) {
        if (stage == 12) {
            EXPECT_EQ(window->Edit(22)->text(), "00:09:500");
        }
    });
    EXPECT_EQ(window->total(), 1552);
    EXPECT_EQ(window->pnlScore->Caption(), "   Score : 1552");
    EXPECT_EQ(boxes.Confirms(), QStringList({LevelQuestionText, SundayDriver}));
    EXPECT_EQ(window->Edit(24)->text(), "00:10:000") << "No keeps the time column";
    EXPECT_TRUE(window->btnStart->isEnabled());
    EXPECT_EQ(Armed(), nullptr);
    EXPECT_EQ(Scores->List.Strings(), QStringList{"1552"});
    EXPECT_EQ(window->windowTitle(), "Zelvix Tazmo level  1");
}

TEST_F(Play, AFullGameScoresEveryStageOnceAndMakesAWizard)
{
    // Measured times differ from the targets; the expected total is worked out here by hand
    // from the target texts: click scores 1552 + 3120, plus target minus measured per stage.
    const qint64 level1[12] = {6789, 9000, 8100, 7400, 7000, 6004, 7000, 7500, 8000, 9000, 9000, 11000};
    const qint64 level2[12] = {9500, 9000, 8000, 7500, 7000, 6500, 7000, 7500, 8000, 9000, 9500, 62345};
    int64_t expected = 1552 + 3120;
    for (int s = 0; s < 12; ++s)
        expected += (TargetMs[s] - level1[s]) + (TargetMs[s] - level2[s]);
    // The last stage ran over a minute: 1 min 2.345 s packs to 102,345, not 62,345.
    expected += 62345 - 102345;

    OpenWindow();
    boxes.QueueAnswer(TModalResult::Yes);
    boxes.QueueAnswer(TModalResult::No);
    Click(window->btnStart);
    for (int s = 0; s < 12; ++s)
        PlayStage(s == 0 ? 3 : 4, level1[s]);
    EXPECT_EQ(window->Edit(2)->text(), "") << "level 2 clears the time column";
    for (int s = 0; s < 12; ++s)
        PlayStage(4, level2[s]);

    EXPECT_EQ(window->total(), expected);
    EXPECT_EQ(window->Edit(2)->text(), "00:09:500");
    EXPECT_EQ(window->Edit(24)->text(), "01:02:345");
    EXPECT_EQ(boxes.Confirms(), QStringList({LevelQuestionText, Wizard}));
    EXPECT_TRUE(window->wizard());
    EXPECT_EQ(Scores->List.Strings(), QStringList{QString::number(expected)});
    EXPECT_EQ(armedOuter.size(), 47u + 48u);
}

TEST_F(Play, ShownTargetsAreTheOnesScored)
{
    OpenWindow();
    Click(window->btnStart);
    for (int s = 0; s < 6; ++s)
        PlayStage(s == 0 ? 3 : 4, s == 5 ? 6004 : TargetMs[s]);
    // Stage 6 shows 00:06:500 and was beaten by 496 ms.
    EXPECT_EQ(window->total() - (12 + 20 * (2 + 3 + 4 + 5 + 6)), 496);
    EXPECT_EQ(window->Edit(12)->text(), "00:06:004");
}

TEST_F(Play, YesToSendingFromLevelOneShowsTheLevelTwoField)
{
    // The submission window opens and is closed at once; its connection is refused on loopback.
    ScopedEnv env;
    env.Set("TAZMO_SMTP_HOST", "127.0.0.1");
    env.Set("TAZMO_SMTP_PORT", QByteArray::number(ClosedLoopbackPort()));
    OpenWindow();
    boxes.QueueAnswer(TModalResult::No);
    boxes.QueueAnswer(TModalResult::Yes);
    QString offered;
    boxes.QueueModal([&](QDialog &d) {
        offered = d.windowTitle();
        d.reject();
    });
    Click(window->btnStart);
    playLevelAtTargets(*this, *window);
    EXPECT_EQ(offered, "Send your score to Zelvix");
    EXPECT_EQ(window->windowTitle(), "Zelvix Tazmo level 2");
    EXPECT_EQ(window->pnlArene->Color(), QColor(Qt::black));
    for (int r = 1; r <= 12; ++r)
        EXPECT_EQ(window->Edit(2 * r)->text(), "");
    // The squares keep the last stage's size at the exact level-2 places.
    EXPECT_EQ(window->btn5->geometry(), QRect(16, 16, 16, 16));
    EXPECT_EQ(window->btn1->geometry(), QRect(240, 16, 16, 16));
    EXPECT_TRUE(window->btnStart->isEnabled());
    EXPECT_EQ(Armed(), nullptr);

    // A later game starts at level 1 in the level-1 places, but the field stays black.
    Click(window->btnStart);
    EXPECT_EQ(window->btn5->geometry(), QRect(130, 130, 60, 60));
    EXPECT_EQ(window->windowTitle(), "Zelvix Tazmo level 2");
    EXPECT_EQ(window->pnlArene->Color(), QColor(Qt::black));
}

TEST_F(Play, ASecondGameContinuesTheRandomSequence)
{
    // The generator worked out independently: S := S * 134775813 + 1, square = top two bits + 1.
    std::vector<int> sequence;
    uint32_t s = 0;
    for (int i = 0; i < 48; ++i) {
        s = s * 134775813u + 1u;
        sequence.push_back(int(s >> 30) + 1);
    }
    OpenWindow();
    boxes.QueueAnswer(TModalResult::No);
    boxes.QueueAnswer(TModalResult::No);
    Click(window->btnStart);
    playLevelAtTargets(*this, *window);
    ASSERT_EQ(armedOuter.size(), 47u);
    EXPECT_EQ(std::vector<int>(armedOuter.begin(), armedOuter.begin() + 8), (std::vector<int>{1, 1, 4, 1, 2, 3, 2, 1}));
    Click(window->btnStart);
    Cycle();
    EXPECT_EQ(armedOuter, sequence);
}

TEST_F(Play, ATableThatCannotTakeTheTotalStillEndsTheGame)
{
    dir.Write("Tazmo.sco", "5000\r\n\r\n200\r\n");
    OpenWindow();
    boxes.AllowErrors = true;
    boxes.QueueAnswer(TModalResult::No);
    boxes.QueueAnswer(TModalResult::No);
    Click(window->btnStart);
    playLevelAtTargets(*this, *window);
    EXPECT_EQ(boxes.Errors(), QStringList{"'' is not a valid integer value."});
    EXPECT_EQ(boxes.Confirms(), QStringList({LevelQuestionText, SundayDriver}));
    EXPECT_EQ(Scores->List.Strings(), QStringList({"5000", "", "200"}));
    EXPECT_TRUE(window->btnStart->isEnabled());
    EXPECT_EQ(Armed(), nullptr);
}

TEST_F(Play, TopTenDuringAStageLeavesTheClockRunning)
{
    OpenWindow();
    Click(window->btnStart);
    boxes.OnNextMessage([&] { clock.Advance(2000); });
    Click(window->btnTop);
    PlayStage(3, 1000);
    EXPECT_EQ(window->Edit(2)->text(), "00:03:000");
}

TEST_F(Play, ClosingTheWindowDuringAGameKeepsTheTableWithoutItsTotal)
{
    OpenWindow();
    Click(window->btnStart);
    PlayStage(3, 1000);
    CloseWindow();
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray());
}
}
