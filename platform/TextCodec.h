#pragma once
// Text files are single-byte line files. We write UTF-8 (so any name survives a save and a
// load) and read UTF-8 when the bytes are valid UTF-8, Windows-1252 otherwise, so a file
// written by an older program in the Windows code page still reads legibly.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace TextCodec {
QString Decode(const QByteArray &bytes);
QByteArray Encode(const QString &text);
// Windows-1252 only: one byte, one character (used where every byte value must survive).
QString DecodeSingleByte(const QByteArray &bytes);

// Splits file bytes into lines: CR LF, a lone CR and a lone LF each end a line; a byte 0
// ends the text; the last line may lack its line end, and a line end at the very end adds
// no empty line. ForEachLine hands each line, without its line end, to take in order.
template <typename Take>
void ForEachLine(QByteArrayView bytes, Take &&take);
QList<QByteArray> SplitLines(const QByteArray &bytes);

// The one rule for characters that cannot stand in a line of text: control characters (TAB
// included) and the Unicode line and paragraph separators.
bool IsControl(QChar c);
bool HoldsControl(const QString &text);
// The text with each such character replaced; TAB stays when keepTab is set.
QString ControlsReplaced(const QString &text, QChar replacement, bool keepTab = false);
}

template <typename Take>
void TextCodec::ForEachLine(QByteArrayView bytes, Take &&take)
{
    const char *p = bytes.data();
    qsizetype end = 0;
    while (end < bytes.size() && p[end] != '\0')
        ++end;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < end) {
        const char c = p[i];
        if (c == '\r' || c == '\n') {
            take(QByteArrayView(p + start, i - start));
            ++i;
            if (c == '\r' && i < end && p[i] == '\n')
                ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < end)
        take(QByteArrayView(p + start, end - start));
}
