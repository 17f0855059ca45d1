// Arbitrary bytes as a companion file. Besides the sanitizers' checks, the decoder must agree
// with a plain reading of the format built on the text list's own line splitter.
#include "ResultFileFormat.h"
#include "ResultFile.h"
#include "TextCodec.h"

#include <cstdio>
#include <cstdlib>

namespace {

QStringList plainReading(const QByteArray &bytes)
{
    using namespace ResultFileFormat;
    QStringList lines;
    int32_t row[KeyRowLength] = {};
    for (const QByteArray &line : TextCodec::SplitLines(bytes)) {
        if (line.isEmpty())
            continue;
        GetKeyRow(int32_t(uint8_t(line[0])) - RowOffset, row);
        const int length = line.size() > 1 ? int(uint8_t(line[1])) - LengthOffset : 0;
        QByteArray text;
        for (int p = FirstPayloadPosition;
             p <= length + 2 && p <= line.size() && p <= LastPayloadPosition; ++p)
            text.append(char(uint8_t(line[p - 1]) - uint32_t(row[p])));
        lines.append(TextCodec::DecodeSingleByte(text));
    }
    return lines;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The fuzzer's own buffer, not a copy, so that a read past the input is caught.
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    TStringList lines;
    lines.Add(QStringLiteral("stale"));
    DecodeResultBytes(bytes, lines);
    if (lines.Strings() != plainReading(bytes)) {
        std::fputs("decoded lines differ from the plain reading of the format\n", stderr);
        std::abort();
    }
    for (const QString &line : lines.Strings()) {
        if (line.size() > ResultFileFormat::MaxPayloadLength) {
            std::fputs("a decoded line is longer than a line can carry\n", stderr);
            std::abort();
        }
    }
    return 0;
}
