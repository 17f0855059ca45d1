#include "ResultFileFormat.h"
#include "TextCodec.h"
#include "ResultFile.h"

#include <algorithm>
#include <array>

using namespace ResultFileFormat;

namespace {
// The text codec's single-byte characters, looked up per byte: a companion file can be long
// and every byte value must come back as one character.
const std::array<char16_t, 256> &singleByteChars()
{
    static const std::array<char16_t, 256> chars = [] {
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        const QString text = TextCodec::DecodeSingleByte(all);
        std::array<char16_t, 256> table{};
        for (int b = 0; b < 256; ++b)
            table[b] = text.at(b).unicode();
        return table;
    }();
    return chars;
}

// One line without its line end. Row keeps the last row selected, from line to line.
QString decodeLine(const uint8_t *line, qsizetype size, int32_t (&Row)[KeyRowLength],
                   const std::array<char16_t, 256> &chars)
{
    GetKeyRow(int32_t(line[0]) - RowOffset, Row);
    const int length = size >= 2 ? int(line[1]) - LengthOffset : 0;
    // Only the bytes the line really holds, and never beyond the last key entry.
    const qsizetype last = std::min<qsizetype>(
        {qsizetype(length) + FirstPayloadPosition - 1, size, LastPayloadPosition});
    QString text(std::max<qsizetype>(last - FirstPayloadPosition + 1, 0), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype p = FirstPayloadPosition; p <= last; ++p)
        *out++ = chars[uint8_t(line[p - 1] - uint32_t(Row[p]))];
    return text;
}
}

void GetKeyRow(int32_t RowNumber, int32_t (&Row)[KeyRowLength])
{
    if (RowNumber < 1 || RowNumber > KeyRowCount)
        return;
    std::copy_n(KeyTable[RowNumber - 1], KeyRowLength, Row);
}

void DecodeResultBytes(const QByteArray &Bytes, TStringList &Lines)
{
    const std::array<char16_t, 256> &chars = singleByteChars();

    TStringList decoded;
    // A file whose first line selects no row decodes with zeros, that is unchanged.
    int32_t row[KeyRowLength] = {};
    // Empty lines are passed over.
    TextCodec::ForEachLine(Bytes, [&](QByteArrayView line) {
        if (!line.isEmpty())
            decoded.Add(decodeLine(reinterpret_cast<const uint8_t *>(line.data()), line.size(), row, chars));
    });
    Lines = decoded;
}

void ReadResultFile(const QString &FileName, TStringList &Lines)
{
    Lines.Clear();
    // A plain read-only open: this system has no share modes to keep writers out meanwhile.
    DecodeResultBytes(TStringList::ReadFileBytes(FileName), Lines);
}
