#include "TextCodec.h"

#include <QStringDecoder>

namespace {
// Windows-1252 bytes 0x80..0x9F; the five undefined ones map to the C1 controls as Windows does.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return !decoder.hasError();
}
}

namespace TextCodec {
QString DecodeSingleByte(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text.append(b >= 0x80 && b <= 0x9F ? QChar(cp1252High[b - 0x80]) : QChar(b));
    }
    return text;
}

QString Decode(const QByteArray &bytes)
{
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    return DecodeSingleByte(bytes);
}

QByteArray Encode(const QString &text)
{
    return text.toUtf8();
}

QList<QByteArray> SplitLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    ForEachLine(bytes, [&lines](QByteArrayView line) { lines.append(line.toByteArray()); });
    return lines;
}
}

bool TextCodec::IsControl(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

bool TextCodec::HoldsControl(const QString &text)
{
    for (const QChar c : text)
        if (IsControl(c))
            return true;
    return false;
}

QString TextCodec::ControlsReplaced(const QString &text, QChar replacement, bool keepTab)
{
    QString replaced = text;
    for (QChar &c : replaced)
        if (IsControl(c) && !(keepTab && c == u'\t'))
            c = replacement;
    return replaced;
}
