#pragma once
// Text files are single-byte line files. We write UTF-8 (so any name survives a save and a
// load) and read UTF-8 when the bytes are valid UTF-8, Windows-1252 otherwise, so a file
// written by an older program in the Windows code page still reads legibly.
#include <QByteArray>
#include <QList>
#include <QString>

namespace TextCodec {
QString Decode(const QByteArray &bytes);
QByteArray Encode(const QString &text);
// Windows-1252 only: one byte, one character (used where every byte value must survive).
QString DecodeSingleByte(const QByteArray &bytes);

// Splits file bytes into lines: CR LF, a lone CR and a lone LF each end a line; a byte 0
// ends the text; the last line may lack its line end, and a line end at the very end adds
// no empty line.
QList<QByteArray> SplitLines(const QByteArray &bytes);
}
