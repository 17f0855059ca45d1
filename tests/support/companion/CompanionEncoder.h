#pragma once
// Writes companion result files the way the companion program does, so tests and benchmarks
// can make their own. The game itself only ever reads them.
#include "ResultFileFormat.h"

#include <QByteArray>
#include <QList>
#include <stdexcept>

struct CompanionLine {
    int Row;          // 1 to 30
    QByteArray Text;  // at most 77 bytes
};

// The writer cannot put 0, CR or LF inside a line, so some bytes cannot go at some positions.
inline bool CanEncode(int Row, int Position, uint8_t Byte)
{
    const auto scrambled = uint8_t(Byte + uint32_t(ResultFileFormat::KeyTable[Row - 1][Position]));
    return scrambled != 0 && scrambled != '\r' && scrambled != '\n';
}

// One line without its line end: selector, length byte, scrambled payload.
inline QByteArray EncodeCompanionLine(int Row, const QByteArray &Text)
{
    using namespace ResultFileFormat;
    if (Row < 1 || Row > KeyRowCount || Text.size() > MaxPayloadLength)
        throw std::invalid_argument("row or length outside the format");
    QByteArray line;
    line.append(char(RowOffset + Row));
    line.append(char(LengthOffset + Text.size()));
    for (qsizetype k = 0; k < Text.size(); ++k) {
        const int position = FirstPayloadPosition + int(k);
        line.append(char((uint8_t(Text[k]) + uint32_t(KeyTable[Row - 1][position])) & 0xFF));
    }
    if (line.contains('\0') || line.contains('\r') || line.contains('\n'))
        throw std::invalid_argument("text cannot be written in this row, see CanEncode");
    return line;
}

inline QByteArray EncodeCompanionFile(const QList<CompanionLine> &Lines,
                                      const QByteArray &LineEnd = "\r\n")
{
    QByteArray file;
    for (const CompanionLine &line : Lines)
        file += EncodeCompanionLine(line.Row, line.Text) + LineEnd;
    return file;
}
