#pragma once
// A small, strict-where-it-matters MIME reader for mails as a Maildir keeps them: header
// fields (folded or not), multipart bodies by their boundaries, and the transfer encodings a
// mail may carry (base64, quoted-printable, 7bit, 8bit, binary). CR LF and bare LF line ends
// both read. Every size and depth is capped, so a hostile mail costs bounded time and memory.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

struct TMimeLimits {
    int MaxHeaderBytes = 256 * 1024;  // one part's header section
    int MaxFields = 500;               // header fields of one part
    int MaxDepth = 4;                  // multiparts within multiparts
    int MaxParts = 64;                 // body parts in the whole mail
};

struct TMimePart {
    std::vector<std::pair<QByteArray, QByteArray>> Fields;  // lower-case name, unfolded value
    QByteArray Body;                                         // as it stands, still transfer-encoded
    std::vector<TMimePart> Parts;                            // of a multipart, in order

    // The first field of that (lower-case) name, unfolded and trimmed; empty when absent.
    QByteArray Field(QByteArrayView name) const;
    bool Has(QByteArrayView name) const;
    // "type/subtype" in lower case; "text/plain" when the part names none.
    QByteArray ContentType() const;
    // A parameter of Content-Type (e.g. "charset", "boundary", "name"), unquoted.
    QByteArray TypeParameter(QByteArrayView parameter) const;
    // The file name from Content-Disposition, or Content-Type's "name".
    QString FileName() const;
    // The body with its transfer encoding undone; nothing, with the reason, when damaged.
    std::optional<QByteArray> Decoded(QString &error) const;
    // The decoded body read as text in its charset (UTF-8 when none is named).
    std::optional<QString> Text(QString &error) const;
};

namespace Mime {
// The whole mail as a tree of parts; nothing, with the reason in `error`, when the mail is
// damaged (no header section, a multipart without its boundaries, too deep, too many parts).
std::optional<TMimePart> Parse(QByteArrayView mail, QString &error, const TMimeLimits &limits = {});
// A structured field's parameter ("boundary", "charset", "filename"), quotes and RFC 2231
// continuations undone.
QByteArray Parameter(QByteArrayView fieldValue, QByteArrayView name);
std::optional<QByteArray> DecodeBase64(QByteArrayView encoded);
QByteArray DecodeQuotedPrintable(QByteArrayView encoded);
// RFC 2047 encoded words in a header value ("=?UTF-8?B?...?="), as readable text.
QString DecodeWords(QByteArrayView value);
// Text in a named charset: UTF-8, US-ASCII, ISO-8859-1 and Windows-1252; others as UTF-8.
QString DecodeCharset(const QByteArray &bytes, QByteArrayView charset);
}
