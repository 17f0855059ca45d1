// The latest games of a click log that holds far more than games at its end: however large the
// file and whatever it holds, only a bounded span of its end is read.
#include "ClickLogTail.h"

#include "TempDir.h"

#include <QFile>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {
const QByteArray ClickHeader = "finished,level,stage,ms,square,hit,dx,dy\r\n";
constexpr qint64 GiB = qint64(1) << 30;

TGameRecord TailGame(int minute)
{
    TGameRecord game;
    game.SetFinished(QDateTime(QDate(2026, 12, 15), QTime(20, 0), QTimeZone(3600)).addSecs(60 * minute));
    game.Total = 1000;
    for (int s = 0; s < TGameRecord::StagesPerLevel; ++s)
        game.Times[size_t(s)] = 7000 + s;
    return game;
}

std::vector<TClick> ClicksOf(int g, int count)
{
    std::vector<TClick> clicks;
    for (int i = 0; i < count; ++i) {
        TClick c;
        c.Stage = 1 + i / 8 % 12;
        c.Ms = 1000 * g + 37 * i;
        c.Square = i % 2 ? 5 : 1 + i % 4;
        c.Hit = true;
        c.Dx = i % 7 - 3;
        c.Dy = 3 - i % 5;
        clicks.push_back(c);
    }
    return clicks;
}

// The rows of games first to first + count - 1, `clicks` clicks each.
QByteArray TailRows(int first, int count, int clicks)
{
    QByteArray rows;
    for (int g = first; g < first + count; ++g)
        rows += TClickLog::FormatRows(TailGame(g), ClicksOf(g, clicks));
    return rows;
}

// A piece of the log: bytes as they are, or a hole of NUL bytes that costs no disk and no time
// to write (a sparse file).
struct TPiece {
    QByteArray Bytes;
    qint64 Hole = 0;
};

struct TTailCase {
    const char *Name;
    std::vector<TPiece> Log;
    int Asked;
    qint64 MaxBytes;
    std::vector<int> Expected;  // the games read, by their number: each with all its clicks
    int Clicks = 40;            // of each game
};

// The span of this many of the games of TailRows(..., clicks).
qint64 SpanOf(double games, int clicks)
{
    return qint64(games * double(TailRows(0, 1, clicks).size()));
}

class BoundedTail : public ::testing::TestWithParam<TTailCase> {
protected:
    void WriteLog(const std::vector<TPiece> &pieces)
    {
        QFile file(dir.File("Tazmo.clk"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (const TPiece &piece : pieces) {
            if (piece.Hole > 0) {
                ASSERT_TRUE(file.resize(file.size() + piece.Hole) && file.seek(file.size()));
            }
            ASSERT_EQ(file.write(piece.Bytes), piece.Bytes.size());
        }
    }
    TempDir dir;
};

TEST_P(BoundedTail, ReadsNoMoreThanItsSpanAndOnlyWholeGames)
{
    const TTailCase &c = GetParam();
    WriteLog(c.Log);
    const TClickTail tail = ReadClickLogTail(dir.Path(), c.Asked, c.MaxBytes);
    // The header and the span, however large the file.
    EXPECT_LE(tail.BytesRead, c.MaxBytes + ClickHeader.size());
    EXPECT_GT(tail.BytesRead, 0);
    std::vector<QByteArray> read, expected;
    for (const TGameClicks &g : tail.Games)
        read.push_back(g.Finished);
    for (int g : c.Expected)
        expected.push_back(TailGame(g).FinishedText());
    ASSERT_EQ(read, expected);
    for (size_t i = 0; i < c.Expected.size(); ++i)
        EXPECT_EQ(tail.Games[i].Clicks, ClicksOf(c.Expected[i], c.Clicks)) << "game " << c.Expected[i];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedTail,
    ::testing::Values(
        // A last line a gigabyte long with no line end: nothing of it is a game.
        TTailCase{"NoLineEndInAGigabyte", {{ClickHeader, 0}, {{}, GiB}}, 20, MaxClickTailBytes, {}},
        // Whole games, then a torn line of a gigabyte: the games lie beyond the span.
        TTailCase{"GamesBeforeAGigabyteTornLine", {{ClickHeader + TailRows(0, 3, 40), 0}, {"2026-12-15T20:0", GiB}}, 20,
                  MaxClickTailBytes, {}},
        // The same line closed when the next games were appended: those games, every one whole.
        TTailCase{"GamesAfterAGigabyteLine", {{ClickHeader, 0}, {"junk", GiB}, {"~\r\n" + TailRows(5, 3, 40), 0}}, 20,
                  MaxClickTailBytes, {5, 6, 7}},
        // Line ends only at the end of a gigabyte: whole lines, but none a row.
        TTailCase{"AGigabyteOfEmptyLines", {{ClickHeader, 0}, {{}, GiB}, {QByteArray(1 << 20, '\n'), 0}}, 20,
                  MaxClickTailBytes, {}},
        // More games than fit the span: the latest whole ones, the one begun before it left out.
        TTailCase{"FewerWholeGamesInTheSpanThanAsked", {{ClickHeader + TailRows(0, 40, 200), 0}}, 20, SpanOf(5.5, 200),
                  {35, 36, 37, 38, 39}, 200},
        // A span that holds the asked games reads them, and no more of the file.
        TTailCase{"TheAskedGamesWithinTheSpan", {{ClickHeader + TailRows(0, 40, 200), 0}}, 3, SpanOf(5.5, 200),
                  {37, 38, 39}, 200}),
    [](const auto &info) { return std::string(info.param.Name); });
}
