#pragma once
// Readable GoogleTest output for the Qt values the tests compare.
#include <QByteArray>
#include <QRect>
#include <QString>
#include <ostream>
#include <string>

// Texts and bytes print with their control characters visible and cut after 200 characters,
// so that a 10 MB entry does not flood the output.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"';
    for (QChar c : text.left(200)) {
        if (c.unicode() < 32 || c.unicode() == 127)
            *os << "\\x" << "0123456789ABCDEF"[c.unicode() >> 4] << "0123456789ABCDEF"[c.unicode() & 15];
        else
            *os << QString(c).toStdString();
    }
    *os << (text.size() > 200 ? "\"... (" + std::to_string(text.size()) + " characters)" : "\"");
}

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"';
    for (char c : bytes.left(200)) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\')
            *os << c;
        else
            *os << "\\x" << "0123456789ABCDEF"[b >> 4] << "0123456789ABCDEF"[b & 15];
    }
    *os << (bytes.size() > 200 ? "\"... (" + std::to_string(bytes.size()) + " bytes)" : "\"");
}

inline void PrintTo(const QRect &r, std::ostream *os)
{
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}
