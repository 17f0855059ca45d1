#pragma once
// Helpers shared by the mail component's tests: readable QString output in failures, the
// error an operation throws, and decoders for what the component encodes.
#include "QtPrinters.h"
#include "SmtpError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>

// The ESmtpError that action throws; fails the test when it throws none.
inline std::optional<ESmtpError> ErrorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const ESmtpError &error) {
        return error;
    }
    ADD_FAILURE() << "expected an ESmtpError";
    return std::nullopt;
}

inline QByteArray DecodeQuotedPrintable(QByteArray text)
{
    text.replace("=\r\n", "");
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size()) {
            out += char(text.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The text of a phrase of plain words and RFC 2047 B-encoded words in UTF-8, separated by
// folding white space, read as RFC 2047 says: the blank between two encoded words goes.
inline QString DecodeEncodedWords(const QByteArray &value)
{
    QByteArray utf8;
    bool lastEncoded = false;
    bool first = true;
    for (const QByteArray &word : value.simplified().split(' ')) {
        const bool encoded = word.startsWith("=?");
        if (encoded && (!word.startsWith("=?UTF-8?B?") || !word.endsWith("?=") || word.size() > 75)) {
            ADD_FAILURE() << "not a valid encoded word: " << word.toStdString();
            return {};
        }
        if (!first && !(encoded && lastEncoded))
            utf8 += ' ';
        utf8 += encoded ? QByteArray::fromBase64(word.mid(10, word.size() - 12)) : word;
        lastEncoded = encoded;
        first = false;
    }
    return QString::fromUtf8(utf8);
}

// Every line of data ends in CR LF, and no NUL, lone CR or lone LF is left.
inline ::testing::AssertionResult CleanLines(const QByteArray &data)
{
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        const char next = i + 1 < data.size() ? data[i + 1] : '\0';
        const char previous = i > 0 ? data[i - 1] : '\0';
        if (c == '\0' || (c == '\r' && next != '\n') || (c == '\n' && previous != '\r'))
            return ::testing::AssertionFailure() << "stray byte " << int(c) << " at " << i;
    }
    if (!data.isEmpty() && !data.endsWith("\r\n"))
        return ::testing::AssertionFailure() << "the last line has no CR LF";
    return ::testing::AssertionSuccess();
}
