// "Tazmo.sco" and "Tazmo.ifo" replaced by every kind of bad input, through a whole run of the
// real main window: start-up loads them, the end of the run writes them. A file that loads is
// written back by the line rules; anything that cannot be read is reported at start-up and is
// still there, untouched, after the run.
#include "BadInput.h"
#include "FakeClock.h"
#include "Main.h"
#include "ScriptedBoxes.h"
#include "TestWindows.h"

#include <QTest>
#include <memory>

namespace {
struct StartupCase {
    Bad Kind;
    QByteArray (*Bytes)();      // the contents, for the kinds that are files
    QStringList (*Entries)();   // what loads from a file
    QByteArray (*Written)();    // what the end of the run writes for a file that loaded
};

void PrintTo(const StartupCase &c, std::ostream *os)
{
    *os << NameOf(c.Kind);
}

std::string CaseName(const ::testing::TestParamInfo<StartupCase> &info)
{
    return NameOf(info.param.Kind);
}

QByteArray NoStartupBytes()
{
    return {};
}

QStringList NoEntries()
{
    return {};
}

// Every line is a score; the file is taken whole.
const QByteArray ScoreLine = "2147483647\r\n";

const StartupCase ScoreCases[] = {
    {Bad::Empty, NoStartupBytes, NoEntries, [] { return QByteArray(); }},
    {Bad::Large, [] { return TenMegabytesOf(ScoreLine); },
     [] { return QStringList(TenMegabytesOf(ScoreLine).size() / ScoreLine.size(), QStringLiteral("2147483647")); },
     [] { return TenMegabytesOf(ScoreLine); }},
    // Bytes that are not UTF-8 read as the Windows code page, and are written back as UTF-8.
    {Bad::PngHead, PngHead, [] { return QStringList{QStringLiteral("\u2030PNG"), QStringLiteral("\x1A")}; },
     [] { return QByteArray("\xE2\x80\xB0PNG\r\n\x1A\r\n"); }},
    {Bad::ElfHead, ElfHead, [] { return QStringList{QStringLiteral("\x7F" "ELF\x02\x01\x01")}; },
     [] { return QByteArray("\x7F" "ELF\x02\x01\x01\r\n"); }},
    {Bad::Nuls, [] { return QByteArray(64 * 1024, '\0'); }, NoEntries, [] { return QByteArray(); }},
    {Bad::Folder, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::LinkToFolder, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::LinkToProcMem, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::DanglingLink, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::LinkIntoMissingFolder, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::Fifo, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::LinkToFifo, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::LinkToFile, [] { return QByteArray("900\r\n"); }, NoEntries, NoStartupBytes},
    {Bad::LinkToDevZero, NoStartupBytes, NoEntries, NoStartupBytes},
};

// The record pads what it read to five entries; a file that cannot be read leaves the five
// empty entries of a new record.
QStringList Padded(QStringList entries)
{
    while (entries.size() < 5)
        entries << QString();
    return entries;
}

// A name of 10 MB on one line without a line end.
QByteArray LongName()
{
    return QByteArray("Ann ").repeated(TenMegabytes / 4);
}

const StartupCase PlayerCases[] = {
    {Bad::Empty, NoStartupBytes, [] { return Padded({}); }, [] { return QByteArray("\r\n\r\n\r\n\r\n\r\n"); }},
    {Bad::Large, LongName, [] { return Padded({QString::fromLatin1(LongName())}); },
     [] { return LongName() + "\r\n\r\n\r\n\r\n\r\n"; }},
    {Bad::PngHead, PngHead, [] { return Padded({QStringLiteral("\u2030PNG"), QStringLiteral("\x1A")}); },
     [] { return QByteArray("\xE2\x80\xB0PNG\r\n\x1A\r\n\r\n\r\n\r\n"); }},
    {Bad::ElfHead, ElfHead, [] { return Padded({QStringLiteral("\x7F" "ELF\x02\x01\x01")}); },
     [] { return QByteArray("\x7F" "ELF\x02\x01\x01\r\n\r\n\r\n\r\n\r\n"); }},
    {Bad::Nuls, [] { return QByteArray(64 * 1024, '\0'); }, [] { return Padded({}); },
     [] { return QByteArray("\r\n\r\n\r\n\r\n\r\n"); }},
    {Bad::Folder, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::LinkToFolder, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::LinkToProcMem, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::DanglingLink, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::LinkIntoMissingFolder, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::Fifo, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::LinkToFifo, NoStartupBytes, NoEntries, NoStartupBytes},
    {Bad::LinkToFile, [] { return QByteArray("Ann\r\nannie\r\nann@example.org\r\n-\r\n-\r\n"); }, NoEntries, NoStartupBytes},
    {Bad::LinkToDevZero, NoStartupBytes, NoEntries, NoStartupBytes},
};

// One run of the program in a folder where `fileName` is the bad entry and the other data
// file is missing: start-up, the instructions, then the end of the run.
class StartupRun : public ::testing::TestWithParam<StartupCase> {
protected:
    void Run(const QString &fileName, const QString &otherFileName)
    {
        const StartupCase &c = GetParam();
        path = dir.File(fileName);
        ASSERT_NO_FATAL_FAILURE(MakeBad(c.Kind, dir, path, c.Bytes()));
        const QMap<QString, QString> before = FolderState(dir);
        std::unique_ptr<FifoWatch> fifo;
        if (const QString pipe = FifoOf(c.Kind, dir, path); !pipe.isEmpty())
            fifo = std::make_unique<FifoWatch>(pipe);

        boxes.AllowErrors = true;
        const HangWatch watch("a run beside a bad data file", 60);
        window = MakeMainWindow(clock, dir.Path());
        frmMain = window.get();
        EXPECT_TRUE(ShowMainWindow(*window, boxes, 60000)) << "the instructions never came";
        errorsAtStart = boxes.Errors();

        if (IsFile(c.Kind)) {
            EXPECT_EQ(errorsAtStart, QStringList()) << "a file that reads is no error";
        } else {
            EXPECT_EQ(errorsAtStart, QStringList{"Cannot open file " + path + "."})
                << "what stands there: " << before.value(fileName).toStdString();
            EXPECT_EQ(boxes.Details().value(0), ReasonOf(c.Kind)) << "the error box says why";
        }
        CheckLoaded();

        window.reset();
        frmMain = nullptr;
        EXPECT_EQ(boxes.Errors(), errorsAtStart) << "the end of the run reports nothing more";
        if (fifo) {
            EXPECT_FALSE(fifo->OpenedByTheProgram())
                << "the program opened the FIFO for reading and would wait for a writer forever";
        }

        // What could not be read is left as it was, and nothing else changes: no temporary file
        // left over, nothing written through a link.
        QMap<QString, QString> after = FolderState(dir);
        QMap<QString, QString> expected = before;
        after.remove(otherFileName);
        if (IsFile(c.Kind)) {
            EXPECT_EQ(dir.Read(fileName), c.Written());
            after.remove(fileName);
            expected.remove(fileName);
        }
        EXPECT_EQ(Described(after), Described(expected));
    }

    virtual void CheckLoaded() = 0;

    void TearDown() override
    {
        window.reset();
        frmMain = nullptr;
    }

    TempDir dir;
    FakeClock clock;
    ScriptedBoxes boxes;
    std::unique_ptr<TfrmMain> window;
    QString path;
    QStringList errorsAtStart;
};

class ScoreFile : public StartupRun {
protected:
    void CheckLoaded() override
    {
        ASSERT_NE(Scores, nullptr);
        EXPECT_TRUE(SameLines(Scores->List.Strings(), GetParam().Entries()));
    }
};

class PlayerFile : public StartupRun {
protected:
    void CheckLoaded() override
    {
        ASSERT_NE(window->playerInfo(), nullptr);
        if (IsFile(GetParam().Kind)) {
            EXPECT_TRUE(SameLines(window->playerInfo()->Fields.Strings(), GetParam().Entries()));
            EXPECT_TRUE(window->playerInfo()->Valid);
        } else {
            EXPECT_EQ(window->playerInfo()->Fields.Strings(), Padded({}));
            EXPECT_FALSE(window->playerInfo()->Valid);
        }
    }
};

TEST_P(ScoreFile, StartUpAndEndOfRun)
{
    Run(QStringLiteral("Tazmo.sco"), QStringLiteral("Tazmo.ifo"));
}

TEST_P(PlayerFile, StartUpAndEndOfRun)
{
    Run(QStringLiteral("Tazmo.ifo"), QStringLiteral("Tazmo.sco"));
}

INSTANTIATE_TEST_SUITE_P(BadInput, ScoreFile, ::testing::ValuesIn(ScoreCases), CaseName);
INSTANTIATE_TEST_SUITE_P(BadInput, PlayerFile, ::testing::ValuesIn(PlayerCases), CaseName);
}
