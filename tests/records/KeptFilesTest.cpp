// What keeps the two data files whole: a record entry never holds a line break (pasted into
// the dialog or set by any caller), a record file that failed to load is never written, and
// the score file keeps the totals of two tables on one folder and survives a killed save.
#include "RecordsTestSupport.h"
#include "ScriptedBoxes.h"
#include "Scores.h"
#include "UserInfo.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct PasteCase {
    const char *name;
    QString pasted;
    QString kept;  // what the box and then the record hold
};

const PasteCase PasteCases[] = {
    {"CrLf", "Ann\r\nExample", "Ann Example"},
    {"Lf", "Ann\nExample", "Ann Example"},
    {"Cr", "Ann\rExample", "Ann Example"},
    {"TwoLines", "Ann\r\n\r\nExample\r\n", "Ann  Example "},
    {"Tab", "Ann\tExample", "Ann Example"},
    {"OtherControl", QStringLiteral("Ann\x1A" "Example"), "Ann Example"},
    {"LineSeparator", QStringLiteral("Ann\u2028Example"), "Ann Example"},
    {"PlainText", "Ann Example", "Ann Example"},
};

class PasteTest : public ::testing::TestWithParam<PasteCase> {};

// Ctrl+V into the name box of the real dialog, OK, and the file written from the record.
TEST_P(PasteTest, APastedLineBreakBecomesOneSpace)
{
    const PasteCase &c = GetParam();
    ScriptedBoxes boxes;
    TempDir dir;
    TUserInfo info = recordOf({"", "annie", "ann@example.org", "-", "-"});
    TfrmUserInfo dialog;
    dialog.SetUserInfo(info);
    QString shown;
    boxes.QueueModal([&](QDialog &) {
        QGuiApplication::clipboard()->setText(c.pasted);
        dialog.edtName->setFocus();
        QTest::keyClick(dialog.edtName, Qt::Key_V, Qt::ControlModifier);
        shown = dialog.edtName->text();
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(Boxes().ShowModal(dialog), TModalResult::Ok);
    EXPECT_EQ(shown, c.kept);
    EXPECT_EQ(info.GetField(TUserInfo::NameIndex), c.kept);
    EXPECT_TRUE(info.SaveToDir(dir.Path()).Ok());

    TUserInfo nextRun;
    EXPECT_TRUE(nextRun.LoadFromDir(dir.Path()).Ok());
    EXPECT_EQ(nextRun.Fields.Strings(), QStringList({c.kept, "annie", "ann@example.org", "-", "-"}));
}

INSTANTIATE_TEST_SUITE_P(Clipboard, PasteTest, ::testing::ValuesIn(PasteCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PlayerRecord, RefusesALineBreakOrControlCharacterFromAnyCaller)
{
    const QString values[] = {"a\r\nb", "a\nb", "a\rb", "\n", "a\tb", QStringLiteral("a\x1A"), QStringLiteral("a\x7F"),
                              QStringLiteral("a\u0085b"), QStringLiteral("a\u2028b"), QStringLiteral("a\u2029b")};
    for (const QString &value : values) {
        TUserInfo info = recordOf({"Ann", "annie", "-", "555", "-"});
        for (int index = 0; index < TUserInfo::FieldCount; ++index) {
            EXPECT_EQ(FailureOf([&] { info.SetField(index, value); }),
                      QStringLiteral("A line break or control character cannot be kept in your details"))
                << index;
        }
        EXPECT_EQ(info.Fields.Strings(), QStringList({"Ann", "annie", "-", "555", "-"}));
    }
}

// A pipe in the file's place, as a player's mistake or an attacker could leave it.
QString makeFifo(const TempDir &dir, const QString &name)
{
    const QString path = dir.File(name);
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
}

TEST(PlayerFile, AFileThatFailedToLoadIsNeverWrittenAndTheRefusalIsToldOnce)
{
    TempDir dir;
    const QString fifo = makeFifo(dir, "Tazmo.ifo");
    TUserInfo info;
    EXPECT_EQ(FailureOf([&] { return info.LoadFromDir(dir.Path()); }), "Cannot open file " + fifo);
    EXPECT_TRUE(info.LoadFailed());
    info.SetField(TUserInfo::NameIndex, "Ann");
    const QString refusal = FailureOf([&] { return info.SaveToDir(dir.Path()); });
    EXPECT_TRUE(refusal.contains(fifo)) << refusal.toStdString();
    EXPECT_TRUE(info.Valid) << "the details still stand for this run";
    EXPECT_EQ(FailureOf([&] { return info.SaveToDir(dir.Path()); }), QString()) << "told once";
    EXPECT_EQ(info.GetField(TUserInfo::NameIndex), "Ann");
    const QFileInfo after(fifo);
    EXPECT_FALSE(after.isFile()) << "the pipe was replaced by a file";
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"Tazmo.ifo"}));
}

// The windows tell the refusal apart from a failed write by LoadFailed(): only the refusal lets a
// send go on.
TEST(PlayerFile, TheRefusalToWriteIsToldApartFromAFailedWrite)
{
    TempDir dir;
    makeFifo(dir, "Tazmo.ifo");
    TUserInfo info;
    EXPECT_FALSE(info.LoadFromDir(dir.Path()).Ok());
    const TFileResult refusal = info.SaveToDir(dir.Path());
    EXPECT_FALSE(refusal.Ok());
    EXPECT_EQ(refusal.File(), dir.File("Tazmo.ifo"));
    EXPECT_TRUE(info.LoadFailed());

    TUserInfo fresh;
    const TFileResult failedWrite = fresh.SaveToDir(dir.Path() + "no/such/folder/");
    EXPECT_FALSE(failedWrite.Ok());
    EXPECT_FALSE(fresh.LoadFailed());
}

TEST(ScoreTable, TwoTablesOnOneFolderKeepEachOthersTotals)
{
    TempDir dir;
    dir.Write("Tazmo.sco", "500\r\n300\r\n");
    TScores first(dir.Path());
    TScores second(dir.Path());
    first.AddScore(900);
    EXPECT_TRUE(first.Save().Ok());
    second.AddScore(400);
    EXPECT_TRUE(second.Save().Ok());
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("900\r\n500\r\n400\r\n300\r\n"));
    EXPECT_EQ(second.List.Strings(), QStringList({"900", "500", "400", "300"}));
    // A later save of the first table adds its new total and keeps the second's.
    first.AddScore(450);
    EXPECT_TRUE(first.Save().Ok());
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("900\r\n500\r\n450\r\n400\r\n300\r\n"));
    EXPECT_FALSE(dir.Exists("Tazmo.sco.lock"));
}

// A copy that died between making its lock file and writing its name into it leaves a lock
// that names nobody: once it is clearly not being written any more, a save takes it over. A
// lock that names a live holder is never taken: the save waits, then goes ahead without it.
TEST(ScoreTable, ANamelessLockIsTakenOverAndALiveOneIsLeftAlone)
{
    TempDir dir;
    dir.Write("Tazmo.sco", "500\r\n");
    dir.Write("Tazmo.sco.lock", "");
    QFile nameless(dir.File("Tazmo.sco.lock"));
    ASSERT_TRUE(nameless.open(QIODevice::ReadWrite));
    ASSERT_TRUE(nameless.setFileTime(QDateTime::currentDateTime().addSecs(-3), QFileDevice::FileModificationTime));
    nameless.close();
    {
        TScores scores(dir.Path());
        scores.AddScore(900);
        EXPECT_EQ(FailureOf([&] { return scores.Save(); }), QString());
    }
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("900\r\n500\r\n"));
    EXPECT_FALSE(dir.Exists("Tazmo.sco.lock"));

    QLockFile holder(dir.File("Tazmo.sco.lock"));
    ASSERT_TRUE(holder.tryLock(0));
    const QByteArray held = dir.Read("Tazmo.sco.lock");
    {
        TScores scores(dir.Path());
        scores.AddScore(700);
        EXPECT_EQ(FailureOf([&] { return scores.Save(); }), QString());
    }
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("900\r\n700\r\n500\r\n"));
    EXPECT_EQ(dir.Read("Tazmo.sco.lock"), held);
    holder.unlock();
}

TEST(ScoreTable, BestTenOfBothTables)
{
    TempDir dir;
    QByteArray full;
    for (int score = 1000; score >= 100; score -= 100)
        full += QByteArray::number(score) + "\r\n";
    dir.Write("Tazmo.sco", full);
    TScores first(dir.Path());
    TScores second(dir.Path());
    first.AddScore(950);
    first.AddScore(150);
    second.AddScore(650);
    EXPECT_TRUE(first.Save().Ok());
    EXPECT_TRUE(second.Save().Ok());
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("1000\r\n950\r\n900\r\n800\r\n700\r\n650\r\n600\r\n500\r\n400\r\n300\r\n"));
}

TEST(ScoreTable, ATableThatFailedToLoadIsStillNeverWritten)
{
    TempDir dir;
    const QString fifo = makeFifo(dir, "Tazmo.sco");
    {
        TScores scores(dir.Path());
        EXPECT_EQ(scores.Loaded().Message(), "Cannot open file " + fifo);
        scores.AddScore(100);
        EXPECT_EQ(FailureOf([&] { return scores.Save(); }), QString());
    }
    EXPECT_FALSE(QFileInfo(fifo).isFile());
    EXPECT_FALSE(dir.Exists("Tazmo.sco.lock"));
}

// A child process saves total after total until it is killed, at a different moment each
// round. The file is whole after every kill, and the next save (this process) neither waits
// on the dead child's lock nor drops what the child had saved.
TEST(ScoreTable, ASaveKilledHalfwayLeavesAWholeFileAndNoLockInTheWay)
{
    TempDir dir;
    for (int round = 0; round < 6; ++round) {
        // The child says when its first save is done, so a busy machine cannot kill it before.
        int firstSaved[2];
        ASSERT_EQ(::pipe(firstSaved), 0);
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            ::close(firstSaved[0]);
            for (int32_t total = 1;; ++total) {
                try {
                    TScores scores(dir.Path());
                    scores.AddScore(total);
                    if (!scores.Save().Ok())
                        ::_exit(3);
                } catch (...) {
                    ::_exit(3);
                }
                if (total == 1 && (::write(firstSaved[1], "s", 1) != 1 || ::close(firstSaved[1]) != 0))
                    ::_exit(4);
            }
        }
        ::close(firstSaved[1]);
        char said = 0;
        const ssize_t got = ::read(firstSaved[0], &said, 1);
        ::close(firstSaved[0]);
        if (got != 1)
            ::kill(child, SIGKILL);
        ASSERT_EQ(got, 1) << "the child never finished its first save";
        ::usleep(useconds_t(20000 + 15000 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << WEXITSTATUS(status);

        const QStringList saved = TStringList::ReadFileBytes(dir.File("Tazmo.sco")).isEmpty()
            ? QStringList()
            : QString::fromLatin1(dir.Read("Tazmo.sco")).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_FALSE(saved.isEmpty()) << "round " << round;
        ASSERT_LE(saved.size(), 10);
        EXPECT_TRUE(dir.Read("Tazmo.sco").endsWith("\r\n"));
        for (int i = 1; i < saved.size(); ++i)
            EXPECT_GT(saved[i - 1].toInt(), saved[i].toInt()) << "round " << round;

        TScores next(dir.Path());
        next.AddScore(saved.first().toInt() + 1000000);
        EXPECT_EQ(FailureOf([&] { return next.Save(); }), QString());
        QStringList expected = saved;
        expected.prepend(QString::number(saved.first().toInt() + 1000000));
        EXPECT_EQ(QString::fromLatin1(dir.Read("Tazmo.sco")).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts),
                  expected.mid(0, 10));
        EXPECT_FALSE(dir.Exists("Tazmo.sco.lock"));
        // The next round starts from a small table again.
        QFile::remove(dir.File("Tazmo.sco"));
    }
}
}
