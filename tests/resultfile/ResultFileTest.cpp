/*
 * Encodes known text with the companion encoder, writes it to a temporary folder, reads it back
 * into a string list and compares the two. A table of edge cases feeds one parameterised test,
 * while separate tests sweep the key table, pin fixed bytes and call GetKeyRow directly. The row a
 * line selects carries over to later lines, so the order of lines within a case matters. The error
 * tests share a fixture that expects an exception and an emptied list.
 */
#include "CompanionEncoder.h"
#include "Errors.h"
#include "QtPrinters.h"
#include "ResultFileFormat.h"
#include "ResultFile.h"
#include "TempDir.h"
#include "TextCodec.h"

#include <QDir>
#include <QFile>
#include <climits>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace ResultFileFormat;

namespace {

QByteArray Line(int Row, const QByteArray &Text)
{
    return EncodeCompanionLine(Row, Text);
}

// A line as the writer would make it, then its selector replaced: the payload stays
// scrambled with Row, so it only reads back when the reader keeps Row.
QByteArray LineWithSelector(int Row, const QByteArray &Text, uint8_t Selector)
{
    QByteArray line = Line(Row, Text);
    line[0] = char(Selector);
    return line;
}

QByteArray WithLength(QByteArray line, uint8_t LengthByte)
{
    // Byte 1 holds the payload length plus LengthOffset. Changing it alone leaves the scrambled
    // bytes as they were, so a case can claim more or fewer bytes than the line has.
    line[1] = char(LengthByte);
    return line;
}

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(v));
    return bytes;
}

QByteArray AllPrintable()
{
    // Consecutive characters all differ from their neighbours, so a text shifted or cut by one
    // position cannot pass as the expected one.
    QByteArray text;
    for (int c = 32; c < 32 + MaxPayloadLength; ++c)
        text.append(char(c));
    return text;
}

QStringList Texts(const TStringList &list)
{
    return list.Strings();
}

QStringList Decoded(const QList<QByteArray> &lines)
{
    QStringList texts;
    for (const QByteArray &line : lines)
        texts.append(TextCodec::DecodeSingleByte(line));
    return texts;
}

// Expected holds raw bytes, one entry for each line the reader should add; Decoded turns them into
// text just before the comparison.
struct ReadCase {
    const char *Name;
    QByteArray File;
    QList<QByteArray> Expected;
};

// GoogleTest finds this overload through the argument's namespace and shows the case name in
// failures instead of dumping the struct.
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.Name;
}

std::vector<ReadCase> ReadCases()
{
    const uint8_t noRow = RowOffset;  // selects row 0
    const QByteArray full = AllPrintable();
    return {
        {"EmptyFile", "", {}},
        {"EmptyLinesOnly", "\r\n\n\r\r\n\n", {}},
        {"LastLineWithoutEnd", Line(1, "Score 1234"), {"Score 1234"}},
        {"EveryLineEnd",
         Line(2, "crlf") + "\r\n" + Line(3, "cr") + "\r" + Line(4, "lf") + "\n" + Line(5, "last"),
         {"crlf", "cr", "lf", "last"}},
        {"LfCrLeavesAnEmptyLinePassedOver", Line(6, "one") + "\n\r" + Line(7, "two") + "\r\n",
         {"one", "two"}},
        {"SingleByteLine", "A\r\n" + Bytes({1}) + "\r\n", {"", ""}},
        {"LengthAtOffsetIgnoresTheRest", WithLength(Line(8, "hidden"), LengthOffset), {""}},
        {"LengthBelowOffset", WithLength(Line(8, "hidden"), LengthOffset - 1) + "\n" +
                                  WithLength(Line(8, "hidden"), 1),
         {"", ""}},
        {"BytesAfterThePayloadIgnored", Line(9, "abc") + "XYZ", {"abc"}},
        {"NulEndsTheText",
         Line(10, "kept") + "\r\n" + Line(11, "abcdef").left(5) + QByteArray(1, '\0') + "tail\r\n" +
             Line(12, "never read"),
         {"kept", "abc"}},
        {"OutsideSelectorsKeepThePreviousRow",
         Line(13, "first") + "\r\n" + LineWithSelector(13, "row 0", noRow) + "\r\n" +
             LineWithSelector(13, "row 31", RowOffset + 31) + "\r\n" +
             LineWithSelector(13, "byte 1", 1) + "\r\n" + LineWithSelector(13, "byte 255", 255),
         {"first", "row 0", "row 31", "byte 1", "byte 255"}},
        {"KeptRowSurvivesEmptyAndShortLines",
         Line(14, "a") + "\r\n\r\n" + Bytes({1}) + "\r\n" + LineWithSelector(14, "b", 255),
         {"a", "", "b"}},
        {"OneByteLineStillSelectsItsRow",
         Line(15, "a") + "\r\n" + QByteArray(1, char(RowOffset + 16)) + "\r\n" +
             LineWithSelector(16, "sixteen", noRow),
         {"a", "", "sixteen"}},
        {"FirstLineWithoutRowDecodesWithZeros", Bytes({noRow, LengthOffset + 5}) + "hello",
         {"hello"}},
        {"AnyByteValueComesBack", Line(17, QByteArray("a\0b\rc\nd\xff\x80\x01", 10)),
         {QByteArray("a\0b\rc\nd\xff\x80\x01", 10)}},
        {"LongestLine", Line(18, full), {full}},
        {"LengthBeyondTheRowIsCutAtPosition79",
         WithLength(Line(19, full), LengthOffset + MaxPayloadLength + 1) + "overhang" + "\r\n" +
             WithLength(Line(20, full), 255) + QByteArray(200, 'x'),
         {full, full}},
        {"LengthBeyondTheLineReadsOnlyWhatIsThere",
         WithLength(Line(21, "four"), LengthOffset + 10) + "\r\n" + Line(22, "next"),
         {"four", "next"}},
    };
}

class ReadResultFileCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadResultFileCases, DecodesTheFile)
{
    const ReadCase &c = GetParam();
    TempDir dir;
    dir.Write("Result.qxf", c.File);
    TStringList lines;
    // A leftover entry proves that reading replaces the list's contents; a reader that appended
    // would return one line too many.
    lines.Add(QStringLiteral("left over from an earlier read"));

    ReadResultFile(dir.File("Result.qxf"), lines);

    EXPECT_EQ(Texts(lines), Decoded(c.Expected));
    EXPECT_EQ(dir.Read("Result.qxf"), c.File) << "the reader must not touch the file";
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Edges, ReadResultFileCases, ::testing::ValuesIn(ReadCases()),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(ReadResultFile, EveryRowEveryPositionEveryByteValue)
{
    QList<CompanionLine> source;
    QList<QByteArray> expected;
    for (int row = 1; row <= KeyRowCount; ++row) {
        // Rotate the byte values per row so each value meets many key entries.
        QByteArray all;
        for (int v = 0; v < 256; ++v) {
            // The cast wraps at 256: row 1 starts at byte 7, and in row 30 v = 50 gives 260, which
            // becomes 4.
            const auto byte = uint8_t(v + row * 7);
            // Must agree with the cutting below: v restarts at the first payload position at each
            // multiple of MaxPayloadLength, exactly where a new line begins. CanEncode would
            // otherwise be asked about the wrong key entry.
            const int position = FirstPayloadPosition + v % MaxPayloadLength;
            all.append(char(CanEncode(row, position, byte) ? byte : '.'));
        }
        for (qsizetype at = 0; at < all.size(); at += MaxPayloadLength) {
            source.append({row, all.mid(at, MaxPayloadLength)});
            expected.append(source.last().Text);
        }
    }
    TempDir dir;
    dir.Write("All.qxf", EncodeCompanionFile(source));
    TStringList lines;
    ReadResultFile(dir.File("All.qxf"), lines);
    EXPECT_EQ(Texts(lines), Decoded(expected));
}

// Companion files written long ago must keep reading the same: this pins the format values.
TEST(ResultFileFormat, StaysAsWritten)
{
    // The bytes are spelled out instead of coming from the encoder, so a change made to encoder
    // and reader alike still fails here.
    const QByteArray written("\x43\x2c\x88\x76\xdf\xe1\x81\xe9\x45\xa5\xad\xe5\xc6\xd7\x0d\x0a"
                             "\x5e\x2b\x90\x97\xe6\xd8\x81\xa7\x58\x6d\x7a\x73\x62\x0d\x0a");
    TStringList lines;
    DecodeResultBytes(written, lines);
    EXPECT_EQ(Texts(lines), QStringList({"Zelvix Tazmo", "Score: 4711"}));

    uint32_t fingerprint = 0x811C9DC5;  // FNV-1a over the low byte of every entry
    for (const auto &row : KeyTable) {
        for (int32_t entry : row) {
            EXPECT_GE(entry & 0xFF, 16);
            EXPECT_LE(entry & 0xFF, 127);
            // Exclusive-or first, then multiply, with unsigned wrap-around. The result depends on
            // the order of the entries, so two swapped ones are noticed as well.
            fingerprint = (fingerprint ^ uint32_t(entry & 0xFF)) * 0x01000193u;
        }
    }
    EXPECT_EQ(fingerprint, 0xEDB67B01u);
}

TEST(GetKeyRow, CopiesRowsOneToThirtyAndKeepsTheBufferOtherwise)
{
    struct Case {
        int32_t RowNumber;
        bool Copies;
    };
    const Case cases[] = {{1, true},        {15, true},       {30, true},     {0, false},
                          {-1, false},      {31, false},      {256, false},   {INT32_MIN, false},
                          {INT32_MAX, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.RowNumber);
        int32_t row[KeyRowLength];
        // A recognisable filler shows whether a rejected row number left the whole buffer alone.
        std::fill(std::begin(row), std::end(row), 0x5A5A5A5A);
        GetKeyRow(c.RowNumber, row);
        // The table is indexed only when Copies is true, so row numbers such as INT32_MIN never
        // reach the subtraction.
        for (int i = 0; i < KeyRowLength; ++i)
            ASSERT_EQ(row[i], c.Copies ? KeyTable[c.RowNumber - 1][i] : 0x5A5A5A5A) << "entry " << i;
    }
}

class ReadResultFileErrors : public ::testing::Test {
protected:
    void ExpectCannotOpen(const QString &fileName)
    {
        TStringList lines;
        // The list must come back empty even when opening fails, so that a caller does not take
        // old lines for the file's contents.
        lines.Add(QStringLiteral("stale"));
        try {
            ReadResultFile(fileName, lines);
            // Not fatal, so the check of the emptied list still runs. An exception of another type
            // passes the handler and fails the test through GoogleTest.
            ADD_FAILURE() << "no error for " << fileName.toStdString();
        } catch (const EPlatformError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Cannot open file ") + fileName);
        }
        EXPECT_EQ(lines.Count(), 0);
    }

    TempDir dir;
};

TEST_F(ReadResultFileErrors, MissingFile)
{
    ExpectCannotOpen(dir.File("Missing.qxf"));
}

TEST_F(ReadResultFileErrors, FolderInTheFilesPlace)
{
    ASSERT_TRUE(QDir(dir.Path()).mkdir("Folder.qxf"));
    ExpectCannotOpen(dir.File("Folder.qxf"));
}

TEST_F(ReadResultFileErrors, UnreadableFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which reads a file of mode 000 anyway";
    dir.Write("Locked.qxf", Line(1, "secret"));
    ASSERT_TRUE(QFile::setPermissions(dir.File("Locked.qxf"), QFileDevice::Permissions()));
    ExpectCannotOpen(dir.File("Locked.qxf"));
    QFile::setPermissions(dir.File("Locked.qxf"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}
