#include "GameFixture.h"

#include "ScopedEnv.h"
#include "Shell.h"

#include <QDir>
#include <QLabel>

namespace {
using MainWindow = GameFixture;

TEST_F(MainWindow, OpensWithTheLayoutCaptionsAndInstructions)
{
    OpenWindow();
    TfrmMain &w = *window;
    EXPECT_EQ(w.windowTitle(), "Zelvix Tazmo level  1");
    EXPECT_EQ(w.size(), QSize(504, 384));
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "the window cannot be resized";
    EXPECT_EQ(boxes.Messages(), QStringList{
        "You have to hit the black square arround 4 times between each level\r\n"
        "The timer goes until you change level and you must be below the target to continue\r\n"
        "Be ready cause the timer starts when you click OK\r\n"});

    const std::pair<QWidget *, QRect> geometry[] = {
        {w.btnStart, {16, 8, 73, 25}},     {w.btnTop, {96, 8, 73, 25}},
        {w.pnlWebSite, {176, 8, 161, 25}}, {w.pnlScore, {352, 8, 137, 25}},
        {w.pnlArene, {16, 48, 321, 321}},  {w.Panel1, {352, 48, 137, 321}},
        {w.btn1, {128, 16, 57, 57}},       {w.btn2, {16, 128, 57, 57}},
        {w.btn3, {128, 240, 57, 57}},      {w.btn4, {240, 128, 57, 57}},
        {w.btn5, {128, 128, 57, 57}},
    };
    for (const auto &[widget, rect] : geometry)
        EXPECT_EQ(widget->geometry(), rect) << widget->metaObject()->className();
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(w.Square(n)->Color(), QColor(192, 192, 192));
        EXPECT_EQ(w.Square(n)->parentWidget(), w.pnlArene);
    }
    EXPECT_EQ(w.btnStart->text(), "Start");
    EXPECT_EQ(w.btnTop->text(), "Top 10");
    EXPECT_EQ(w.pnlScore->Caption(), "   Score : ");
    EXPECT_EQ(w.pnlWebSite->Caption(), "http://www.zelvix.com");
    EXPECT_EQ(w.Label1->text(), "Target");
    EXPECT_EQ(w.Label1->pos(), QPoint(8, 8));
    EXPECT_EQ(w.Label2->text(), "Score");
    EXPECT_EQ(w.Label2->pos(), QPoint(72, 8));
    EXPECT_EQ(w.font().family(), "MS Sans Serif");
    EXPECT_EQ(w.font().pixelSize(), 11);
}

TEST_F(MainWindow, ScoreColumnRowsTakeTheStageColoursAndTargets)
{
    OpenWindow();
    const char *targets[12] = {"00:10:000", "00:09:000", "00:08:000", "00:07:500", "00:07:000", "00:06:500",
                               "00:07:000", "00:07:500", "00:08:000", "00:09:000", "00:09:500", "00:10:000"};
    const QColor colours[12] = {{255, 255, 0}, {0, 255, 0},   {0, 255, 255}, {255, 0, 255},
                                {255, 0, 0},   {0, 0, 255},   {128, 128, 0}, {0, 128, 0},
                                {0, 128, 128}, {128, 0, 128}, {128, 0, 0},   {0, 0, 128}};
    for (int r = 1; r <= 12; ++r) {
        QLineEdit *target = window->Edit(2 * r - 1);
        QLineEdit *time = window->Edit(2 * r);
        EXPECT_EQ(target->geometry(), QRect(8, 24 * r, 57, 21));
        EXPECT_EQ(time->geometry(), QRect(72, 24 * r, 57, 21));
        EXPECT_EQ(target->text(), targets[r - 1]);
        EXPECT_EQ(time->text(), "");
        for (QLineEdit *box : {target, time}) {
            EXPECT_TRUE(box->isReadOnly());
            EXPECT_EQ(box->focusPolicy(), Qt::NoFocus);
            EXPECT_EQ(box->palette().color(QPalette::Base), colours[r - 1]) << r;
            EXPECT_EQ(box->palette().color(QPalette::Text), r >= 10 ? QColor(Qt::white) : QColor(Qt::black)) << r;
        }
    }
}

TEST_F(MainWindow, KeyboardNeverStartsAGameAndIdleSquaresIgnoreClicks)
{
    OpenWindow();
    EXPECT_TRUE(window->Panel1->hasFocus() || QApplication::focusWidget() == window->Panel1);
    EXPECT_EQ(window->btnStart->focusPolicy(), Qt::StrongFocus);
    // Only the two buttons take part in the tab order, Start first.
    QList<QWidget *> tabStops;
    QWidget *w = window->btnStart;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window.get()))
            tabStops << w;
        w = w->nextInFocusChain();
    } while (w != window->btnStart);
    EXPECT_EQ(tabStops, (QList<QWidget *>{window->btnStart, window->btnTop}));
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(window->Square(n)->focusPolicy(), Qt::NoFocus);

    QTest::keyClick(window.get(), Qt::Key_Return);
    QTest::keyClick(window.get(), Qt::Key_Space);
    for (int n = 1; n <= 5; ++n)
        Click(window->Square(n));
    EXPECT_TRUE(window->btnStart->isEnabled());
    EXPECT_EQ(window->stage(), 0);
    EXPECT_EQ(Armed(), nullptr);
    EXPECT_EQ(window->pnlScore->Caption(), "   Score : ");
    EXPECT_EQ(boxes.Messages().size(), 1) << "the instructions come once";
}

TEST_F(MainWindow, WebPanelOpensItsCaptionWithTheShell)
{
    OpenWindow();
    QStringList opened;
    SetShellOpener([&](const QString &target) { opened << target; });
    Click(window->pnlWebSite);
    SetShellOpener(nullptr);
    EXPECT_EQ(opened, QStringList{"http://www.zelvix.com"});
}

// The window takes the settings its creator read; it does not read the environment again.
TEST_F(MainWindow, TheWebPanelShowsTheSettingsItWasMadeWith)
{
    ScopedEnv env;
    env.Set("TAZMO_WEBSITE", "http://environment.example");
    TSettings settings = TSettings::FromEnvironment();
    settings.WebSite = QStringLiteral("http://given.example");
    window = MakeMainWindow(clock, dir.Path(), settings);
    frmMain = window.get();
    ASSERT_TRUE(ShowMainWindow(*window, boxes));
    EXPECT_EQ(window->pnlWebSite->Caption(), "http://given.example");
    EXPECT_EQ(window->settings().WebSite, "http://given.example");
}

TEST_F(MainWindow, TopTenShowsTheTableOrSaysItIsEmpty)
{
    OpenWindow();
    Click(window->btnTop);
    Scores->AddScore(500);
    Scores->AddScore(300);
    Click(window->btnTop);
    EXPECT_EQ(boxes.Messages().mid(1), QStringList({"No score registered", "500\r\n300\r\n"}));
}

TEST_F(MainWindow, FirstRunWritesBothFilesAtTheEnd)
{
    OpenWindow();
    EXPECT_FALSE(dir.Exists("Tazmo.ifo"));
    CloseWindow();
    EXPECT_EQ(dir.Read("Tazmo.ifo"), QByteArray("\r\n\r\n\r\n\r\n\r\n"));
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray());

    // The next run reads them back: five empty entries, now valid, and an empty table.
    OpenWindow();
    EXPECT_TRUE(window->playerInfo()->Valid);
    EXPECT_EQ(window->playerInfo()->Count(), 5);
    EXPECT_EQ(Scores->List.Count(), 0);
}

TEST_F(MainWindow, KeepsThePlayersFilesAcrossARun)
{
    dir.Write("Tazmo.ifo", "Ann\r\nannie\r\nann@example.org\r\n-\r\n-\r\nextra\r\n");
    dir.Write("Tazmo.sco", "1520\n880\n-40");
    OpenWindow();
    EXPECT_EQ(window->playerInfo()->GetField(0), "Ann");
    EXPECT_EQ(Scores->List.Count(), 3);
    CloseWindow();
    EXPECT_EQ(dir.Read("Tazmo.ifo"), QByteArray("Ann\r\nannie\r\nann@example.org\r\n-\r\n-\r\nextra\r\n"));
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("1520\r\n880\r\n-40\r\n"));
}

TEST_F(MainWindow, UnreadableFilesAreReportedAndNeverOverwritten)
{
    QDir(dir.Path()).mkdir("Tazmo.sco");
    QDir(dir.Path()).mkdir("Tazmo.ifo");
    boxes.AllowErrors = true;
    OpenWindow();
    EXPECT_EQ(boxes.Errors(), QStringList({"Cannot open file " + dir.File("Tazmo.ifo") + ".",
                                           "Cannot open file " + dir.File("Tazmo.sco") + "."}));
    // The window works all the same.
    ASSERT_NE(window->chrono(), nullptr);
    EXPECT_EQ(window->playerInfo()->Count(), 5);
    Click(window->btnTop);
    EXPECT_EQ(boxes.Messages().last(), "No score registered");
    CloseWindow();
    EXPECT_TRUE(QFileInfo(dir.File("Tazmo.sco")).isDir());
    EXPECT_TRUE(QFileInfo(dir.File("Tazmo.ifo")).isDir());
    EXPECT_EQ(boxes.Errors().size(), 2) << "the end of the run says nothing more";
}

TEST_F(MainWindow, AFailedWriteOfOneFileStillWritesTheOther)
{
    OpenWindow();
    boxes.AllowErrors = true;
    // A folder appears where the record must go: it cannot be replaced.
    QDir(dir.Path()).mkdir("Tazmo.ifo");
    Scores->AddScore(42);
    CloseWindow();
    EXPECT_EQ(boxes.Errors(), QStringList{"Cannot create file " + dir.File("Tazmo.ifo") + "."});
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("42\r\n"));
}
}
