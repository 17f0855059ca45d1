#include "ResultFileFormat.h"
#include "TextCodec.h"
#include "Tazmo_Lib.h"

#include <algorithm>

using namespace ResultFileFormat;

void GetKeyRow(int32_t RowNumber, int32_t (&Row)[KeyRowLength])
{
    if (RowNumber < 1 || RowNumber > KeyRowCount)
        return;
    std::copy_n(KeyTable[RowNumber - 1], KeyRowLength, Row);
}

void DecodeResultBytes(const QByteArray &Bytes, TStringList &Lines)
{
    TStringList decoded;
    // A file whose first line selects no row decodes with zeros, that is unchanged.
    int32_t row[KeyRowLength] = {};
    QByteArray text;
    for (const QByteArray &line : TextCodec::SplitLines(Bytes)) {
        if (line.isEmpty())
            continue;
        const auto *bytes = reinterpret_cast<const uint8_t *>(line.constData());
        GetKeyRow(int32_t(bytes[0]) - RowOffset, row);
        const int length = line.size() >= 2 ? int(bytes[1]) - LengthOffset : 0;
        // Only the bytes the line really holds, and never beyond the last key entry.
        const qsizetype last = std::min<qsizetype>(
            {qsizetype(length) + FirstPayloadPosition - 1, line.size(), LastPayloadPosition});
        text.truncate(0);
        for (qsizetype p = FirstPayloadPosition; p <= last; ++p)
            text.append(char(uint8_t(bytes[p - 1] - uint32_t(row[p]))));
        decoded.Add(TextCodec::DecodeSingleByte(text));
    }
    Lines = decoded;
}

void ReadResultFile(const QString &FileName, TStringList &Lines)
{
    Lines.Clear();
    DecodeResultBytes(TStringList::ReadFileBytes(FileName), Lines);
}
