// Takes the README screenshots: plays a game in the real windows on an X screen, with real
// clicks, and captures each window from the screen as the player sees it.
//
//   tazmo_screenshots companion FILE
//       writes a companion result file whose lines end up in the score mail
//   tazmo_screenshots history PROGRAM_FOLDER
//       writes a game history of a few earlier games of the last three weeks into PROGRAM_FOLDER,
//       and the click log of the latest of them
//   tazmo_screenshots capture PROGRAM_FOLDER OUTPUT_FOLDER
//       plays in PROGRAM_FOLDER (player record, companion file and history already there) and
//       saves main-window.png, send-score.png, user-info.png, progress.png, progress-moves.png
//       (the same window further down) and progress-screen.png (the whole screen with the
//       progress window beside the game) into OUTPUT_FOLDER
//
// The mail relay comes from TAZMO_SMTP_HOST and TAZMO_SMTP_PORT and must be on loopback.
#include "Application.h"
#include "SendScorePeer.h"
#include "Boxes.h"
#include "ClickLog.h"
#include "CompanionEncoder.h"
#include "Errors.h"
#include "FakeClock.h"
#include "GameRules.h"
#include "History.h"
#include "KitFailure.h"
#include "LeagueCopy.h"
#include "LeagueStandings.h"
#include "Main.h"
#include "Panel.h"
#include "ProgramWindows.h"
#include "Progress.h"
#include "ProgressLeague.h"
#include "ScriptedBoxes.h"
#include "SendScore.h"
#include "Settings.h"
#include "StampedInput.h"
#include "TestWindows.h"
#include "UserInfo.h"

#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <algorithm>
#include <cmath>
#include <map>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// The pictures show recent play: the game played for them starts yesterday evening, on the
// player's clock, which stands still until the player is about to click; the earlier games
// fall in the three weeks before.
QDateTime PlayStart()
{
    return QDateTime(QDate::currentDate().addDays(-1), QTime(21, 12, 30, 125));
}

// What the companion program left for the mail: a plain session report of that evening.
QList<CompanionLine> CompanionReport()
{
    return {
        {3, "Zelvix QX Reflex Trainer 2.3 - session report"},
        {17, "Session : " + PlayStart().addSecs(-330).toString(QStringLiteral("dd/MM/yyyy HH:mm")).toLatin1()},
        {8, "Targets hit : 184 of 200 (92 %)"},
        {26, "Best reaction : 0.212 s    Average : 0.347 s"},
        {11, "Check : 5F3A-91C2"},
    };
}

// How long the player takes over each stage of level 1, in milliseconds: some stages beat
// their target, some miss it.
constexpr int StageMs[TfrmMain::StageCount] = {7342, 8126, 8651, 6873, 7419, 6212,
                                               6958, 7804, 7633, 8867, 9921, 9480};

// The main window is captured in stage 6, after the centre click, with one outer square armed.
constexpr int CapturedStage = 6;

// The whole run may take this long; a window that never closes must not hang the script.
constexpr int WatchdogMs = 120000;

QStringList problems;

void Problem(const QString &text)
{
    problems << text;
    std::fprintf(stderr, "tazmo_screenshots: %s\n", qPrintable(text));
}

void Note(const QString &text)
{
    std::printf("tazmo_screenshots: %s\n", qPrintable(text));
    std::fflush(stdout);
}


// The boxes of the tour in the order they come: the kind and the start of the text (of the
// title for a modal window). The submission window's script opens the details dialog.
using Kind = ScriptedBoxes::Shown::Kind;
const std::vector<std::pair<Kind, QString>> TourBoxes = {
    {Kind::Message, QStringLiteral("You have to hit the black square")},
    {Kind::Confirm, QStringLiteral("You have reach the first breath area")},
    {Kind::Confirm, QStringLiteral("Sorry, but we have to tag you")},
    {Kind::Modal, QStringLiteral("Send your score to Zelvix")},
    {Kind::Modal, QStringLiteral("User Info")},
    {Kind::Message, QString()},  // the Top 10 box, whose button opens the progress window
};

// Every box that came against the tour: anything else, or anything missing, is a problem.
void CheckTour(const ScriptedBoxes &boxes)
{
    size_t n = 0;
    for (const ScriptedBoxes::Shown &box : boxes.Log) {
        if (n < TourBoxes.size() && box.kind == TourBoxes[n].first && box.text.startsWith(TourBoxes[n].second))
            ++n;
        else
            Problem(QStringLiteral("unexpected box: ") + box.text);
    }
    for (; n < TourBoxes.size(); ++n)
        Problem(QStringLiteral("this box never came: ") + TourBoxes[n].second);
}

void Click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Pixels that differ visibly between two images of the same size.
qsizetype DifferingPixels(const QImage &a, const QImage &b)
{
    const auto apart = [](int x, int y) { return std::abs(x - y) > 8; };
    qsizetype differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (apart(qRed(p[x]), qRed(q[x])) || apart(qGreen(p[x]), qGreen(q[x])) || apart(qBlue(p[x]), qBlue(q[x])))
                ++differing;
    }
    return differing;
}

// Saves what the screen shows of the window, with its frame when a window manager gives it
// one. The window's own drawing must match the screen: a difference means something covered
// the window or the screen was not up to date.
void Capture(QWidget &window, const QString &path)
{
    window.activateWindow();
    // Without a window manager activation may not come; the shot is taken all the same.
    if (!QTest::qWaitForWindowActive(&window, 2000))
        Note(QStringLiteral("not the active window: ") + window.windowTitle());
    if (!QTest::qWaitForWindowExposed(&window, 5000)) {
        Problem(QStringLiteral("not shown on the screen: ") + window.windowTitle());
        return;
    }
    QTest::qWait(300);

    QScreen *screen = window.screen();
    const QRect frame = window.frameGeometry();
    const QRect area = frame.translated(-screen->geometry().topLeft());
    const QImage shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage client = shot.copy(QRect(window.geometry().topLeft() - frame.topLeft(), drawn.size()));
    const qsizetype differing = DifferingPixels(client, drawn);
    if (differing * 100 > qsizetype(drawn.width()) * drawn.height()) {
        Problem(QStringLiteral("%1: the screen differs from the window's drawing in %2 pixels").arg(path).arg(differing));
        return;
    }
    if (!shot.save(path, "PNG", 0))
        Problem(QStringLiteral("cannot write ") + path);
    else
        Note(QStringLiteral("saved %1 (%2x%3)").arg(path).arg(shot.width()).arg(shot.height()));
}

// The whole screen as it is: where the windows stand.
void CaptureScreen(const QString &path)
{
    QTest::qWait(300);
    QScreen *screen = QGuiApplication::primaryScreen();
    const QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (!shot.save(path, "PNG", 0))
        Problem(QStringLiteral("cannot write ") + path);
    else
        Note(QStringLiteral("saved %1 (%2x%3)").arg(path).arg(shot.width()).arg(shot.height()));
}

// Plays level 1 stage by stage with real clicks on the armed squares, each stage taking its
// time from StageMs, spread evenly over its clicks.
class Player {
public:
    Player(TfrmMain &window, FakeClock &clock) : window(window), clock(clock) {}

    // The clicks carry the fake clock's count as their own time stamps, which the game times by.
    void PressStart() { StampedClick(window.btnStart, quint64(clock.SteadyMilliseconds())); }

    // Plays on until `clicks` clicks of `untilStage` are done (0: until the stage opens).
    void PlayUntil(int untilStage, int clicks)
    {
        while (stage < untilStage || (stage == untilStage && click < clicks)) {
            if (!ClickArmed())
                return;
        }
    }

private:
    // Stage 1 has one cycle fewer: the arming by Start counts as its first.
    int clicksIn(int n) const { return n == 1 ? 6 : 8; }

    bool ClickArmed()
    {
        TPanel *armed = window.ArmedSquare();
        if (!armed) {
            Problem(QStringLiteral("no square is armed in stage %1").arg(stage));
            return false;
        }
        const int total = clicksIn(stage);
        const qint64 ms = StageMs[stage - 1];
        clock.Advance(ms * (click + 1) / total - ms * click / total);
        if (++click == total) {
            ++stage;
            click = 0;
        }
        StampedClick(armed, quint64(clock.SteadyMilliseconds()));
        return true;
    }

    TfrmMain &window;
    FakeClock &clock;
    int stage = 1;
    int click = 0;
};

// The clicks of an earlier game: the stage's time spread over its clicks, the way to the left
// square and back from the bottom one slower than the rest, now and then a click beside the
// bottom square.
std::vector<TClick> EarlierClicks(const TGameRecord &game, int g)
{
    std::vector<TClick> clicks;
    int64_t ms = 0;
    for (int level = 1; level <= game.Levels; ++level)
        for (int stage = 1; stage <= TfrmMain::StageCount; ++stage) {
            const int hits = TGameRules::HitsInStage(level, stage);
            const int32_t time = game.Times[size_t((level - 1) * TfrmMain::StageCount + stage - 1)];
            int outer = 0;
            for (int h = 0; h < hits; ++h) {
                TClick click;
                click.Level = level;
                click.Stage = stage;
                click.Dx = (h * 7 + g) % 9 - 4;
                click.Dy = (h * 5 + stage) % 9 - 4;
                const bool out = h % 2 == 1;
                if (out)
                    outer = (h * 3 + stage + g) % 4 + 1;
                // Out to the left square and back from the bottom one take longer.
                const int weight = out ? (outer == 2 ? 14 : 10) : (outer == 3 ? 13 : 9);
                const int64_t step = time * weight / (hits * 10 + 2);
                if (out && outer == 3 && (stage + g) % 3 == 0) {
                    TClick miss = click;
                    miss.Ms = ms + step / 2;
                    miss.Square = 2;
                    clicks.push_back(miss);
                }
                ms += step;
                click.Ms = ms;
                click.Square = out ? outer : 5;
                click.Hit = true;
                clicks.push_back(click);
            }
        }
    return clicks;
}

// Earlier games of the same player over the last three weeks: slower at first, a few through
// level 2. The click log began with the sixth of them.
int WriteHistory(const QString &folder)
{
    constexpr int Games = 14;
    constexpr int FirstWithClicks = 5;
    constexpr int Pace[Games] = {114, 112, 110, 109, 107, 108, 104, 103, 104, 100, 99, 98, 96, 95};
    const QString path = QDir(folder).absolutePath() + u'/';
    THistory history(path);
    TClickLog clickLog(path);
    const QDateTime first(PlayStart().date().addDays(-21), QTime(20, 15));
    for (int g = 0; g < Games; ++g) {
        TGameRecord game;
        const QDateTime finished = first.addDays(g * 3 / 2).addSecs(g * 1375);
        game.SetFinished(finished);
        game.Levels = g % 4 == 3 ? 2 : 1;
        for (int s = 1; s <= game.Levels * TfrmMain::StageCount; ++s) {
            // Every stage its own knack: some come easy, the small last ones stay hard.
            const int knack = (s * 37 + g * 11) % 17 - 8;
            const int32_t target = StageTargetMs(s);
            game.Times[size_t(s - 1)] = target * (Pace[g] + knack) / 100 - 9 * ((s - 1) % 12);
        }
        game.Total = TGameRules::Total(game.Levels, game.Times);
        TFileResult written = history.Append(game);
        if (written.Ok() && g >= FirstWithClicks)
            written = clickLog.Append(game, EarlierClicks(game, g));
        if (!written.Ok()) {
            Problem(written.Message());
            return 1;
        }
    }
    return 0;
}

int WriteCompanion(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(EncodeCompanionFile(CompanionReport())) < 0 || !file.flush()) {
        Problem(QStringLiteral("cannot write ") + path);
        return 1;
    }
    return 0;
}

bool OnLoopback(const QString &host)
{
    return host == QStringLiteral("localhost") || QHostAddress(host).isLoopback();
}


// A league as the game keeps its last copy of standings.json: 1,204 players of all time and 240
// this week on one level, fewer on two, their best totals spread as a league's are, and the top
// tens, fetched an hour ago.
QJsonObject ScreenshotBoard(const QString &period, int levels, int players, QRandomGenerator &random)
{
    using namespace LeagueStandings;
    std::vector<int64_t> totals;
    const double middle = levels == 1 ? 6400 : 12500, spread = levels == 1 ? 1500 : 2600;
    for (int i = 0; i < players; ++i) {
        // A sum of uniforms: a bell with no tail past what the rules allow.
        double sum = 0;
        for (int k = 0; k < 6; ++k)
            sum += random.generateDouble();
        totals.push_back(int64_t(middle + (sum - 3) * spread / std::sqrt(0.5)));
    }
    std::sort(totals.rbegin(), totals.rend());
    std::map<size_t, int64_t> counts;
    for (const int64_t t : totals)
        ++counts[BucketOf(t)];
    QJsonArray buckets;
    for (const auto &[index, count] : counts)
        buckets.append(QJsonArray{qint64(Edges()[index]), qint64(Edges()[index + 1]), qint64(count)});
    const QStringList names = {"Flinkefinger", "mousequeen", "Tomek", "QuickSilver", "ahmed_k", "Pia", "clickclack",
                               "Ringo", "nadia.v", "Snappy"};
    QJsonArray top;
    for (int i = 0; i < TopCount && i < players; ++i)
        top.append(QJsonObject{{"rank", i + 1}, {"nickname", names[i]}, {"total", qint64(totals[size_t(i)])},
                               {"finished", QStringLiteral("2026-12-%1T2%2:14:05+01:00").arg(10 + i % 5).arg(i % 4)},
                               {"levels", levels}});
    return QJsonObject{{"period", period}, {"levels", levels}, {"players", players}, {"buckets", buckets}, {"top", top}};
}

int WriteLeague(const QString &folder)
{
    QRandomGenerator random(1204);
    const qint64 now = QDateTime::currentSecsSinceEpoch() - 3600;
    const auto utc = [](qint64 secs) {
        return QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss'Z'"));
    };
    const qint64 week = LeagueStandings::WeekStart(now);
    QJsonArray boards;
    boards.append(ScreenshotBoard(QStringLiteral("all-time"), 1, 1204, random));
    boards.append(ScreenshotBoard(QStringLiteral("all-time"), 2, 310, random));
    boards.append(ScreenshotBoard(QStringLiteral("week"), 1, 240, random));
    boards.append(ScreenshotBoard(QStringLiteral("week"), 2, 52, random));
    const QJsonObject root{{"format", LeagueStandings::Format},
                           {"generated", utc(now)},
                           {"week", QJsonObject{{"name", LeagueStandings::WeekName(now)}, {"start", utc(week)},
                                                {"end", utc(week + 7 * 86400)}}},
                           {"boards", boards}};
    TLeagueCopy copy;
    copy.Body = QJsonDocument(root).toJson(QJsonDocument::Compact);
    copy.Url = QStringLiteral("https://league.example.org/standings.json");
    copy.FetchedSecs = now;
    if (const auto read = LeagueStandings::ReadStandings(copy.Body); !read.Ok()) {
        std::fprintf(stderr, "tazmo_screenshots: the league's standings do not read back: %s\n", qPrintable(read.Message()));
        return 1;
    }
    const QString written = WriteLeagueCopy(folder, QStringLiteral("standings.json"), copy);
    if (!written.isEmpty()) {
        std::fprintf(stderr, "tazmo_screenshots: %s\n", qPrintable(written));
        return 1;
    }
    return 0;
}

// The verdict box as the game shows it (a question box with Yes and No), for its picture: the
// tour answers its boxes by script, so the real box is made again from the text it was given.
void CaptureVerdict(const ScriptedBoxes &boxes, const QString &path)
{
    for (const ScriptedBoxes::Shown &shown : boxes.Log) {
        if (shown.kind != Kind::Confirm || !shown.text.startsWith(QStringLiteral("Sorry, but we have to tag you")))
            continue;
        if (!shown.text.contains(QStringLiteral(" would rank ")))
            Problem(QStringLiteral("the verdict has no rank line: ") + shown.text);
        QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QString(shown.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        box.setTextFormat(Qt::PlainText);
        box.addButton(QStringLiteral("&Yes"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("&No"), QMessageBox::RejectRole);
        box.show();
        QTest::qWait(300);
        Capture(box, path);
        return;
    }
    Problem(QStringLiteral("the verdict never came"));
}

void PlayAndCapture(FakeClock &clock, ScriptedBoxes &boxes, const QDir &output)
{
    Player player(*frmMain, clock);

    if (!ShowMainWindow(*frmMain, boxes, 10000)) {
        Problem(QStringLiteral("the instructions never came"));
        return;
    }

    player.PressStart();
    player.PlayUntil(CapturedStage, 1);
    if (frmMain->Edit(2 * (CapturedStage - 1))->text().isEmpty())
        Problem(QStringLiteral("the score column shows no time for stage %1").arg(CapturedStage - 1));
    Capture(*frmMain, output.filePath(QStringLiteral("main-window.png")));

    // The rest of level 1; the last click asks the level question, ends the game and opens
    // the submission window, all inside that click.
    boxes.QueueAnswer(TModalResult::No);
    boxes.QueueAnswer(TModalResult::Yes);
    boxes.QueueModal([&](QDialog &) {
                      if (!QTest::qWaitFor([] { return Peer(frmSendScore).btnSendScore()->isEnabled(); }, 10000))
                          Problem(QStringLiteral("the submission window did not connect"));
                      if (!Peer(frmSendScore).Memo1()->toPlainText().contains(QString::fromLatin1(CompanionReport()[0].Text)))
                          Problem(QStringLiteral("the memo lacks the companion lines"));
                      Capture(*frmSendScore, output.filePath(QStringLiteral("send-score.png")));
                      Click(Peer(frmSendScore).btnChange());
                      frmSendScore->close();
                  });
    boxes.QueueModal([&](QDialog &) {
                      if (frmUserInfo->edtName->text().isEmpty())
                          Problem(QStringLiteral("the details dialog shows no name"));
                      Capture(*frmUserInfo, output.filePath(QStringLiteral("user-info.png")));
                      Click(frmUserInfo->btnCancel);
                  });
    player.PlayUntil(TfrmMain::StageCount + 1, 0);

    // The Top 10 box offers the progress window, which now shows the game just played too.
    boxes.QueueButtonAnswer(true);
    Click(frmMain->btnTop);
    TfrmProgress *progress = frmMain->Progress();
    if (!progress || !progress->isVisible()) {
        Problem(QStringLiteral("the Top 10 box did not open the progress window"));
    } else {
        if (progress->Data().Games < 2)
            Problem(QStringLiteral("the progress window shows %1 game(s)").arg(progress->Data().Games));
        if (progress->Coaching().ClickGames < 2)
            Problem(QStringLiteral("the progress window shows the clicks of %1 game(s)").arg(progress->Coaching().ClickGames));
        Capture(*progress, output.filePath(QStringLiteral("progress.png")));
        CaptureScreen(output.filePath(QStringLiteral("progress-screen.png")));
        // Further down: the moves between the squares, and the charts.
        progress->scrContent->verticalScrollBar()->setValue(progress->lblDirections->y() - 8);
        Capture(*progress, output.filePath(QStringLiteral("progress-moves.png")));
        // Further still: the league's word on the mailed games and where the best stands.
        if (progress->league) {
            progress->scrContent->verticalScrollBar()->setValue(progress->league->y() - 8);
            Capture(*progress, output.filePath(QStringLiteral("progress-league.png")));
        }
    }
    CaptureVerdict(boxes, output.filePath(QStringLiteral("verdict-rank.png")));
    CheckTour(boxes);
}

int RunCapture(int argc, char **argv)
{
    const QString programFolder = QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + u'/';
    const QDir output(QString::fromLocal8Bit(argv[3]));

    const TSettings settings = TSettings::FromEnvironment();
    if (!OnLoopback(settings.SmtpHost)) {
        Problem(QStringLiteral("refusing a mail relay off this machine: ") + settings.SmtpHost
                + QStringLiteral(" (set TAZMO_SMTP_HOST to 127.0.0.1)"));
        return 2;
    }

    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Zelvix Tazmo"));
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        Problem(QStringLiteral("needs an X screen (platform xcb), not ") + QGuiApplication::platformName());
        return 2;
    }
    // A steady text cursor, so the same run gives the same pictures.
    QApplication::setCursorFlashTime(0);
    // The pointer rests in a corner, away from every window.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());

    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        std::fprintf(stderr, "tazmo_screenshots: gave up after %d s\n", WatchdogMs / 1000);
        std::_Exit(2);
    });
    watchdog.start(WatchdogMs);

    SetKitFailureHandler(Problem);
    {
        FakeClock clock(PlayStart());
        ScriptedBoxes boxes;
        TProgramWindows windows(MainWindowOptions(clock, programFolder, settings));
        MakeDialogWindows(settings);

        PlayAndCapture(clock, boxes, output);
    }
    return problems.isEmpty() ? 0 : 1;
}

}

int main(int argc, char **argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "companion" && argc == 3)
        return WriteCompanion(QString::fromLocal8Bit(argv[2]));
    if (mode == "history" && argc == 3)
        return WriteHistory(QString::fromLocal8Bit(argv[2]));
    if (mode == "league" && argc == 3)
        return WriteLeague(QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + u'/');
    if (mode == "capture" && argc == 4)
        return RunCapture(argc, argv);
    std::fprintf(stderr,
                 "usage: tazmo_screenshots companion FILE\n"
                 "       tazmo_screenshots history PROGRAM_FOLDER\n"
                 "       tazmo_screenshots league PROGRAM_FOLDER\n"
                 "       tazmo_screenshots capture PROGRAM_FOLDER OUTPUT_FOLDER\n");
    return 2;
}
