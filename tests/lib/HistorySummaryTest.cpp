/*
 * Checks that a history's summary, built from a kept file plus whatever the history gained since,
 * equals one made by reading each game anew. The parameterised test writes a history and
 * summarises it so that the summary file exists, lets the case change one of the two files, then
 * summarises with a fresh object and compares with a full Load. It also checks whether the kept
 * file was brought up to date or left byte for byte. The other tests cover the skipping of the
 * covered part, appends by the same object, a history that cannot be read, and the stage figures.
 */
#include "History.h"
#include "HistorySummary.h"

#include "QtPrinters.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {
const QString His = QStringLiteral("Tazmo.his");
const QString Sum = QStringLiteral("Tazmo.hsum");

// Games of varied levels, totals and times; from `seed` on, so two runs differ.
std::vector<TGameRecord> Games(int count, unsigned seed)
{
    // The same count and seed give the same games within a run, and a smaller count gives the
    // first games of a larger one. HistoryShortened relies on this to rebuild the start of the
    // first history.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> time(900, 9000), total(-3000, 4000);
    std::vector<TGameRecord> games;
    for (int g = 0; g < count; ++g) {
        TGameRecord game;
        // Games lie 300 s apart and seeds 1,000,000 s apart, so up to 3,334 games of one seed
        // finish before the first game of the next.
        game.SetFinished(QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone(3600)).addSecs(qint64(seed) * 1000000 + g * 300));
        game.Levels = random() % 3 == 0 ? 2 : 1;
        game.Total = total(random);
        for (int s = 0; s < game.Levels * TGameRecord::StagesPerLevel; ++s)
            game.Times[size_t(s)] = time(random);
        games.push_back(game);
    }
    return games;
}

// Gives game lines with their line ends but no header, so callers put THistory::Header and "\r\n"
// in front unless the file already starts with them.
QByteArray Lines(const std::vector<TGameRecord> &games)
{
    QByteArray bytes;
    for (const TGameRecord &game : games)
        bytes += THistory::FormatLine(game);
    return bytes;
}

// Writes past THistory, so a case can leave a line without its end. A failed ASSERT leaves only
// this function, not the test that called it.
void AppendBytes(const TempDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.File(name));
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What becomes of the kept summary once the history was summarised again.
enum class TKept { Current, Untouched };

struct SummaryCase {
    const char *name;
    // Done between the first summary and the second, to the data folder.
    std::function<void(const TempDir &)> change;
    TKept kept;
};

// The framework builds a new fixture for each case, so each starts in a folder of its own and no
// change carries over.
class SummaryAgainstFullRead : public ::testing::TestWithParam<SummaryCase> {
public:
    TempDir dir;
};

// The window's figures come from the summary alone: it must equal the summary of a full read,
// with the same damaged lines passed over, however the files changed in between.
TEST_P(SummaryAgainstFullRead, EqualsTheSummaryOfEveryGameReadAnew)
{
    const SummaryCase &c = GetParam();
    // 120 + 60 games with one damaged line between them: 180 games counted, and the damaged line
    // goes to Skipped().
    dir.Write(His, THistory::Header + "\r\n" + Lines(Games(120, 1)) + "damaged,line\r\n" + Lines(Games(60, 2)));
    {
        // The object goes out of scope before the change, so the second summary can draw only on
        // the files.
        THistory first(dir.Path());
        ASSERT_TRUE(first.Summarise().Ok());
        ASSERT_EQ(first.Summary().Games(), 180);
    }
    ASSERT_TRUE(dir.Exists(Sum));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(QFileInfo(dir.File(Sum)).permissions() & others) << "the owner's alone";
    c.change(dir);
    // Taken after the change, since Untouched means that the second Summarise alone left the file
    // as it was. A missing file or a folder counts as empty bytes on both sides.
    const QByteArray keptBefore = QFileInfo(dir.File(Sum)).isFile() ? dir.Read(Sum) : QByteArray();

    THistory history(dir.Path());
    ASSERT_TRUE(history.Summarise().Ok());
    THistory full(dir.Path());
    ASSERT_TRUE(full.Load().Ok());
    EXPECT_EQ(history.Summary(), THistorySummary::Of(full.Games()));
    EXPECT_EQ(history.Skipped(), full.Skipped());

    THistorySummaryFile kept(dir.Path());
    if (c.kept == TKept::Untouched) {
        EXPECT_EQ(QFileInfo(dir.File(Sum)).isFile() ? dir.Read(Sum) : QByteArray(), keptBefore);
        return;
    }
    ASSERT_EQ(kept.Read(), THistorySummaryFile::TState::Read);
    EXPECT_EQ(kept.Summary(), history.Summary());
    // The cover is worked out afresh from the history up to the kept end. The kept count of
    // damaged lines is set to 0, so the comparison rests on the rest of the cover.
    EXPECT_EQ(THistoryCover::Of(dir.File(His), kept.Cover().End), kept.Cover().WithDamaged(0))
        << "kept for the history as it is now";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SummaryAgainstFullRead,
    ::testing::Values(
        SummaryCase{"Fresh", [](const TempDir &) {}, TKept::Current},
        SummaryCase{"GamesAppended",
                    [](const TempDir &d) {
                        THistory later(d.Path());
                        for (const TGameRecord &game : Games(7, 3))
                            ASSERT_TRUE(later.Append(game).Ok());
                        // A whole damaged line, then a torn game. Nine bytes off the end take
                        // "\r\n" and at least one comma, so the piece has too few fields to pass
                        // for a game.
                        AppendBytes(d, His, "9999,x\r\n" + THistory::FormatLine(Games(1, 4)[0]).chopped(9));
                    },
                    TKept::Current},
        // Past the most runs kept: the runs are joined two by two, twice, after the kept ones.
        SummaryCase{"ManyGamesAppended",
                    [](const TempDir &d) { AppendBytes(d, His, Lines(Games(3 * THistorySummary::MaxRuns, 9))); },
                    TKept::Current},
        SummaryCase{"TornLineClosedByTheNextGame",
                    [](const TempDir &d) {
                        AppendBytes(d, His, THistory::FormatLine(Games(1, 5)[0]).chopped(9));
                        {
                            // Summarising while the torn line is still open keeps a summary made
                            // before the next Append closes that line. The last summary must then
                            // count the damaged line as a full read does, neither twice nor not at
                            // all.
                            THistory reader(d.Path());
                            ASSERT_TRUE(reader.Summarise().Ok());
                        }
                        ASSERT_TRUE(THistory(d.Path()).Append(Games(1, 6)[0]).Ok());
                    },
                    TKept::Current},
        SummaryCase{"HistoryReplacedByALongerOne",
                    [](const TempDir &d) { d.Write(His, THistory::Header + "\r\n" + Lines(Games(250, 7))); },
                    TKept::Current},
        SummaryCase{"HistoryReplacedInPlaceKeepingItsStart",
                    [](const TempDir &d) {
                        QFile file(d.File(His));
                        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                        // The first 5000 bytes stay while the rest comes from other games and the
                        // file grows, so neither its start nor its greater length gives the change
                        // away.
                        const QByteArray start = file.read(5000);
                        ASSERT_TRUE(file.resize(0));
                        file.write(start + Lines(Games(400, 8)).mid(5000));
                    },
                    TKept::Current},
        SummaryCase{"HistoryShortened",
                    [](const TempDir &d) {
                        // These are the first 120 games of the original, byte for byte, so the
                        // file now ends inside the part the kept summary covers.
                        d.Write(His, THistory::Header + "\r\n" + Lines(Games(120, 1)));
                    },
                    TKept::Current},
        SummaryCase{"HistoryGone", [](const TempDir &d) { QFile::remove(d.File(His)); }, TKept::Untouched},
        SummaryCase{"SummaryDamaged",
                    [](const TempDir &d) {
                        QByteArray bytes = d.Read(Sum);
                        // One flipped bit leaves the size the same, so only a check of the content
                        // can notice it.
                        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
                        d.Write(Sum, bytes);
                    },
                    TKept::Current},
        SummaryCase{"SummaryCutShort", [](const TempDir &d) { d.Write(Sum, d.Read(Sum).chopped(100)); }, TKept::Current},
        SummaryCase{"SomethingElseUnderItsName", [](const TempDir &d) { d.Write(Sum, "not a summary\n"); },
                    TKept::Current},
        SummaryCase{"SummaryOfANewerFormat",
                    [](const TempDir &d) {
                        QByteArray bytes = d.Read(Sum);
                        const qsizetype version = bytes.indexOf('\n') + 1;
                        // The version starts after the first newline, and its fourth byte is
                        // raised by one. A summary of a newer format must stay as it is, though
                        // the figures must still come out right.
                        bytes[version + 3] = char(bytes[version + 3] + 1);
                        d.Write(Sum, bytes);
                    },
                    TKept::Untouched},
        SummaryCase{"SummaryOfAnOlderFormat",
                    [](const TempDir &d) {
                        QByteArray bytes = d.Read(Sum);
                        const qsizetype version = bytes.indexOf('\n') + 1;
                        // Makes sure that the lowered version is still at least 1, an older format
                        // and not zero.
                        ASSERT_GT(bytes[version + 3], 1);
                        bytes[version + 3] = char(bytes[version + 3] - 1);
                        d.Write(Sum, bytes);
                    },
                    TKept::Current},
        SummaryCase{"SummaryAFolder",
                    [](const TempDir &d) {
                        // A folder under the name can be neither read nor replaced by a file, yet
                        // Summarise must still succeed from the history alone.
                        QFile::remove(d.File(Sum));
                        ASSERT_TRUE(QDir(d.Path()).mkdir(Sum));
                    },
                    TKept::Untouched}),
    [](const auto &info) { return std::string(info.param.name); });

// The kept summary is what is read: the part of the history it covers is not read again.
TEST(HistorySummary, TheCoveredPartIsNotReadAgain)
{
    TempDir dir;
    const std::vector<TGameRecord> games = Games(200, 9);
    dir.Write(His, THistory::Header + "\r\n" + Lines(games));
    {
        THistory first(dir.Path());
        ASSERT_TRUE(first.Summarise().Ok());
    }
    // A line in the middle, far from the checked first and last bytes, changed in place.
    QByteArray bytes = dir.Read(His);
    const QByteArray line = THistory::FormatLine(games[100]);
    const qsizetype at = bytes.indexOf(line);
    ASSERT_GT(at, 5000);
    ASSERT_LT(at, bytes.size() - 5000);
    // The same length keeps the file's size and the place of each other line, so nothing but the
    // middle differs.
    bytes.replace(at, line.size(), QByteArray(line.size() - 2, 'x') + "\r\n");
    dir.Write(His, bytes);

    THistory history(dir.Path());
    ASSERT_TRUE(history.Summarise().Ok());
    // Reading the changed line would give 199 games and one skipped. Getting all 200 and none
    // skipped shows that the kept summary was used.
    EXPECT_EQ(history.Summary(), THistorySummary::Of(games));
    EXPECT_EQ(history.Skipped(), 0);
}

// Games appended by the same object after the summary are in it, as they are in Games().
TEST(HistorySummary, GamesAppendedAfterwardsAreAdded)
{
    TempDir dir;
    const std::vector<TGameRecord> games = Games(30, 10);
    THistory history(dir.Path());
    ASSERT_TRUE(history.Summarise().Ok());
    EXPECT_FALSE(dir.Exists(Sum)) << "no history, nothing kept";
    for (const TGameRecord &game : games)
        ASSERT_TRUE(history.Append(game).Ok());
    // Summarise is not called again: each Append must have added its game to the summary in
    // memory.
    EXPECT_EQ(history.Summary(), THistorySummary::Of(games));
}

// A history that cannot be read is reported and leaves the kept summary as it was.
TEST(HistorySummary, NothingIsKeptFromAHistoryThatCannotBeRead)
{
    TempDir dir;
    // The game lines are good, so it is the first line alone that makes the whole file refused.
    dir.Write(His, "not a history\r\n" + Lines(Games(5, 11)));
    THistory history(dir.Path());
    const TFileResult read = history.Summarise();
    EXPECT_FALSE(read.Ok());
    EXPECT_TRUE(history.Failed());
    EXPECT_EQ(history.Summary().Games(), 0);
    EXPECT_FALSE(dir.Exists(Sum));
    const QByteArray before = dir.Read(His);
    (void)history.Append(Games(1, 12)[0]);
    EXPECT_EQ(dir.Read(His), before) << "never written";
}

// The figures that need every game: medians of even and odd counts, the best before the last
// game, the first game with the highest total.
TEST(HistorySummary, StageFiguresFromTheCountsOfEachTime)
{
    std::vector<TGameRecord> games = Games(4, 13);
    // Only the finishing times of the made-up games are kept. With one level and cleared times, no
    // game has a level 2 time.
    for (TGameRecord &game : games)
        game.Levels = 1, game.Times.fill(TGameRecord::NoTime);
    const int32_t stage1[] = {5000, 3000, 3000, 4000};
    for (size_t g = 0; g < games.size(); ++g) {
        for (int s = 0; s < TGameRecord::StagesPerLevel; ++s)
            games[g].Times[size_t(s)] = 6000;
        games[g].Times[0] = stage1[g];
        games[g].Total = g == 3 ? 100 : 50;
    }
    games[1].Total = 100;
    THistorySummary summary = THistorySummary::Of(games);
    // Sorted, the times are 3000 3000 4000 5000, so the even count gives (3000 + 4000) / 2 = 3500.
    EXPECT_DOUBLE_EQ(summary.MedianMs(1), 3500.0);
    EXPECT_EQ(summary.BestMs(1), 3000);
    // The last game's 4000 is left out, and the best of 5000, 3000 and 3000 remains.
    EXPECT_EQ(summary.EarlierBestMs(1), 3000);
    EXPECT_EQ(summary.BestGame(1)->Finished(), games[1].Finished()) << "the first of two equal totals";
    games[2].Times[0] = 2000;
    games[3].Times[0] = 1000;
    summary = THistorySummary::Of(games);
    EXPECT_EQ(summary.BestMs(1), 1000);
    EXPECT_EQ(summary.EarlierBestMs(1), 2000) << "the last game's own best taken out";
    summary.Add(games[0]);
    EXPECT_DOUBLE_EQ(summary.MedianMs(1), 3000.0) << "1000 2000 3000 5000 5000";
    // Stage 13 is the first of level 2, which none of these games played.
    EXPECT_EQ(summary.EarlierBestMs(13), TGameRecord::NoTime);
    // The times stand in the order the games were added, not sorted by time or finish: the first
    // game, added again, comes last.
    EXPECT_EQ(summary.RecentMs(1), std::vector<int32_t>({5000, 3000, 2000, 1000, 5000}));
}
}
