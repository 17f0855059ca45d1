// `tazmo --export FILE` on a copy of the built program in a folder of its own, with no display:
// every game and click of that folder written into FILE, and no window, no new data file.
#include "ProgramCopy.h"
#include "ClickLog.h"
#include "DataFolder.h"
#include "GameKey.h"
#include "GameReport.h"
#include "History.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <memory>
#include <vector>

namespace {
struct TExportRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// Each test gets a fresh copy of the program with three games, a click log and a player file
// beside it, and a second folder for the exports. With the two apart, a test can tell what a run
// left among the data from what it wrote out.
class ExportCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running too. It comes first because the files
        // written below serve only a build that reads the folder it stands in.
        if (DataFolderIsPerUser())
            GTEST_SKIP() << "the packaged build keeps its files in the per-user folder";
        ASSERT_TRUE(CopyProgram(folder.File("Tazmo")));
        THistory history(folder.Path());
        for (int g = 0; g < 3; ++g) {
            TGameRecord game;
            // The games finish at 20:00, 20:01 and 20:02 with totals of 500, 501 and 502, so the
            // total tells which game a record is.
            game.SetFinished(QDateTime(QDate(2026, 12, 14), QTime(20, g), QTimeZone(3600)));
            game.Levels = 1;
            game.Total = 500 + g;
            for (int s = 0; s < 12; ++s)
                game.Times[size_t(s)] = 7000 + s;
            EXPECT_TRUE(history.Append(game).Ok());
            // Only the last game gets a click, which lets the tests see an empty click list as
            // well as a filled one.
            if (g == 2) {
                TClick click;
                click.Square = 5;
                click.Hit = true;
                click.Ms = 321;
                click.Dx = 1;
                click.Dy = 2;
                EXPECT_TRUE(TClickLog(folder.Path()).Append(game, {click}).Ok());
            }
        }
        folder.Write("Tazmo.ifo", "Marie\r\nQuickMouse\r\nm@example.org\r\n-\r\n-\r\n");
    }

    // Without a display, in the folder that takes the exported files.
    void Prepare(QProcess &process) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With these gone the child is given no display, even where the tests run on a desktop.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(env);
        // Relative names such as games.json are resolved here and not beside the program.
        process.setWorkingDirectory(out.Path());
    }

    TExportRun Run(const QStringList &arguments)
    {
        QProcess process;
        Prepare(process);
        process.start(folder.File("Tazmo"), arguments);
        TExportRun run;
        // A child still running after 60 seconds is killed and waited for, so that it does not
        // outlive its folder; the test fails and gets a run with exit code -1.
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "the program did not finish";
            return run;
        }
        run.ExitCode = process.exitCode();
        run.Out = QString::fromLocal8Bit(process.readAllStandardOutput());
        run.Err = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    // The sorted names of the plain files, the program itself included; subfolders and hidden
    // files are left out.
    QStringList DataFiles() const { return QDir(folder.Path()).entryList(QDir::Files, QDir::Name); }

    TempDir folder;
    TempDir out;
};

TEST_F(ExportCommand, JsonHoldsEveryGameWithItsClicks)
{
    const QStringList before = DataFiles();
    const TExportRun run = Run({"--export", "games.json"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_EQ(run.Out, "3 games exported to " + out.File("games.json") + "\n");
    EXPECT_EQ(run.Err, QString());
    const QJsonArray records = QJsonDocument::fromJson(out.Read("games.json")).array();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0]["total"].toInt(), 500);
    EXPECT_TRUE(records[0]["clicks"].toArray().isEmpty());
    // Level 1, stage 1, 321 ms, square 5, a hit, and the offsets 1 and 2. The hit is the number 1
    // here: a JSON true would not compare equal.
    EXPECT_EQ(records[2]["clicks"].toArray(), QJsonArray({QJsonArray({1, 1, 321, 5, 1, 1, 2})}));
    EXPECT_EQ(records[2]["nickname"].toString(), "QuickMouse");
    EXPECT_EQ(records[2]["program"]["name"].toString(), "Zelvix Tazmo");
    // Each record on a line of its own reads back with the mail's own reader, the install's key
    // (made now) in it.
    const QList<QByteArray> lines = out.Read("games.json").split('\n');
    ASSERT_EQ(lines.size(), 6) << "[, three records, ], and the last line end";
    for (int r = 1; r <= 3; ++r) {
        // The comma between records belongs to the array and not to the record, and the third
        // record has none.
        const QByteArray record = lines[r].endsWith(',') ? lines[r].chopped(1) : lines[r];
        const TFileValue<TGameReport> report = TGameReport::FromJson(record);
        ASSERT_TRUE(report.Ok()) << report.Message().toStdString();
        EXPECT_EQ(report->Played.Total, 499 + r);
        EXPECT_EQ(report->PublicKey.size(), 32);
    }
    // The key made now, and its public half remembered (KeyIdentityTest).
    EXPECT_EQ(DataFiles(), before + QStringList({"Tazmo.key", "Tazmo.pub"})) << "no score table, nothing else new";
}

// Copies of the program exporting at once on a folder without a key: one key is made, and
// every record of every copy names it.
TEST_F(ExportCommand, CopiesStartedAtOnceAllNameTheOneKeyTheyMade)
{
    constexpr int Copies = 20;
    constexpr int Rounds = 4;
    for (int round = 0; round < Rounds; ++round) {
        // What the rounds before made goes: the key, and whatever the program keeps of it.
        for (const QString &name : DataFiles()) {
            // The dot in the prefix keeps the program file Tazmo itself from being deleted; the
            // history, clicks and player file stay for the next exports to read.
            if (name.startsWith("Tazmo.") && !QStringList({"Tazmo.his", "Tazmo.clk", "Tazmo.ifo"}).contains(name)) {
                ASSERT_TRUE(QFile::remove(folder.File(name))) << name.toStdString();
            }
        }
        std::vector<std::unique_ptr<QProcess>> copies;
        for (int c = 0; c < Copies; ++c) {
            // All copies are started before the first is waited for, so that they can meet while
            // the key is still missing. QProcess can be neither copied nor moved, hence the
            // pointers.
            copies.push_back(std::make_unique<QProcess>());
            Prepare(*copies.back());
            copies.back()->start(folder.File("Tazmo"), {"--export", QStringLiteral("games-%1.json").arg(c)});
        }
        for (auto &copy : copies) {
            ASSERT_TRUE(copy->waitForFinished(60000));
            ASSERT_EQ(copy->exitCode(), 0) << copy->readAllStandardError().toStdString();
        }
        // The exports should have made the key by now, so this loads it. Had they not, a new key
        // would be made here and match none of the records.
        const TFileValue<TGameKey> made = TGameKey::LoadOrCreate(folder.File("Tazmo.key"));
        ASSERT_TRUE(made.Ok()) << made.Message().toStdString();
        const QString key = QString::fromLatin1(made->PublicKey().toBase64());
        for (int c = 0; c < Copies; ++c) {
            // The file names repeat in each round; a file left from the round before would carry
            // the deleted key and fail the comparison.
            const QJsonArray records = QJsonDocument::fromJson(out.Read(QStringLiteral("games-%1.json").arg(c))).array();
            ASSERT_EQ(records.size(), 3);
            for (const QJsonValue &record : records)
                ASSERT_EQ(record["key"].toString(), key) << "round " << round << ", copy " << c;
        }
    }
}

// A key the program cannot use: the export fails with the key's problem, exits 1 and writes
// nothing, rather than records without a key that no reader takes.
struct BadKey {
    const char *name;
    // Puts the bad key into the data folder. A failing ASSERT inside returns from this function
    // only, so the test would still go on to the export.
    std::function<void(const TempDir &)> make;
    const char *message;  // %1 the key file
};

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second
// ::testing::Test beside the one ExportCommand has.
class ExportCommandBadKey : public ExportCommand, public ::testing::WithParamInterface<BadKey> {};

TEST_P(ExportCommandBadKey, FailsWithTheReasonAndWritesNothing)
{
    GetParam().make(folder);
    const TExportRun run = Run({"--export", "games.json"});
    EXPECT_EQ(run.ExitCode, 1);
    // After the log's own warning, where there is one.
    const QString said = "Tazmo: " + QString::fromLatin1(GetParam().message).arg(folder.File("Tazmo.key")) + "\n";
    // The second form wants a line end before the message, so the message must still be a whole
    // line, and the last one.
    EXPECT_TRUE(run.Err == said || run.Err.endsWith("\n" + said)) << run.Err.toStdString();
    EXPECT_EQ(run.Out, QString());
    EXPECT_FALSE(out.Exists("games.json"));
    // Hidden entries count too, so a temporary file left behind would fail the test.
    EXPECT_EQ(QDir(out.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ExportCommandBadKey,
    testing::Values(
        BadKey{"Damaged", [](const TempDir &d) { d.Write("Tazmo.key", "TAZMO-ED25519-KEY 1\nsecret: x\npublic: y\n"); },
               "The key file %1 is damaged"},
        BadKey{"Link", [](const TempDir &d) {
                   // The target exists, so the link does not dangle, and the expected message is
                   // about the link and not about the unusable content behind it.
                   d.Write("elsewhere.key", "x");
                   ASSERT_TRUE(QFile::link(d.File("elsewhere.key"), d.File("Tazmo.key")));
               }, "The key file %1 is not a regular file"},
        BadKey{"NamedPipe", [](const TempDir &d) {
                   // A plain blocking open of a pipe for reading waits for a writer, and none
                   // comes here: a program that did so would hang until Run gives up after 60
                   // seconds.
                   ASSERT_EQ(::mkfifo(QFile::encodeName(d.File("Tazmo.key")).constData(), 0600), 0);
               }, "The key file %1 is not a regular file"},
        BadKey{"Folder", [](const TempDir &d) { ASSERT_TRUE(QDir(d.Path()).mkdir("Tazmo.key")); },
               "The key file %1 is not a regular file"}),
    [](const auto &info) { return info.param.name; });

TEST_F(ExportCommand, ATargetThatIsNoFileIsRefusedWithTheReason)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(out.File("games.json")).constData(), 0600), 0);
    TExportRun run = Run({"--export", "games.json"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Err, "Tazmo: Cannot create file " + out.File("games.json") + ": it is a named pipe, not a file\n");
    EXPECT_FALSE(QFileInfo(out.File("games.json")).isFile()) << "the pipe stays";

    run = Run({"--export", "gone/games.csv"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Err, "Tazmo: Cannot create file " + out.File("gone/games.csv") + ": the folder " + out.File("gone") +
                           " does not exist\n");
}

// The records name the key in use: one that is not the key seen before is told on stderr,
// once, and the export goes on.
TEST_F(ExportCommand, AnotherKeyThanBeforeIsToldOnce)
{
    TExportRun run = Run({"--export", "first.json"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_EQ(run.Err, QString());
    ASSERT_TRUE(QFile::remove(folder.File("Tazmo.key")));
    // Tazmo.pub is still there from the first export, so the new key differs from the remembered
    // one. The second run tells so and remembers the new key, which leaves the third nothing to
    // say.
    ASSERT_TRUE(TGameKey::LoadOrCreate(folder.File("Tazmo.key")).Ok());
    run = Run({"--export", "second.json"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.Err.startsWith("Tazmo: Your key file " + folder.File("Tazmo.key") + " holds another key than before"))
        << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains("refused as held by another player")) << run.Err.toStdString();
    run = Run({"--export", "third.json"});
    EXPECT_EQ(run.Err, QString());
}

TEST_F(ExportCommand, CsvIsTheTwoFilesAsTheyAre)
{
    const TExportRun run = Run({"--export", "mine.csv"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_EQ(out.Read("mine.csv"), folder.Read("Tazmo.his"));
    // The clicks go into a second file named after the first, with -clicks before the extension.
    EXPECT_EQ(out.Read("mine-clicks.csv"), folder.Read("Tazmo.clk"));
}

TEST_F(ExportCommand, AnotherKindOfFileIsRefusedAndAnUnreadableHistoryReported)
{
    TExportRun run = Run({"--export", "games.txt"});
    // Exit code 2 marks a command line that cannot be used, 1 an export that failed, as with the
    // foreign history file below.
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Err, "Tazmo: Export into a .json or a .csv file, not 'games.txt'.\n");
    EXPECT_FALSE(out.Exists("games.txt"));

    run = Run({"--export"});
    EXPECT_EQ(run.ExitCode, 2) << "the option needs its file";

    folder.Write("Tazmo.his", "my notes\r\n");
    run = Run({"--export", "games.json"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Err, "Tazmo: " + folder.File("Tazmo.his") + " is not a Tazmo game history\n");
    EXPECT_FALSE(out.Exists("games.json"));
    EXPECT_EQ(folder.Read("Tazmo.his"), "my notes\r\n");
}
}
