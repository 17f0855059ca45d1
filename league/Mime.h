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

// A mail's budget: each limit is a refusal with its own reason, so that no mail, however it
// is built, costs more than these in time or memory. A score mail uses a small part of each.
struct TMimeLimits {
    int MaxHeaderBytes = 128 * 1024;      // one part's header section
    int MaxMailHeaderBytes = 512 * 1024;  // every header section of the mail, together
    int MaxFields = 500;                  // header fields of one part
    int MaxDepth = 4;                     // multiparts within multiparts
    int MaxParts = 64;                    // body parts in the whole mail
    qsizetype MaxDecodedBytes = 4 * 1024 * 1024;  // what one mail's parts decode to, together
};

// What may still be decoded of one mail: each part's decoding draws on it, and a decoding that
// would overdraw it fails with the limit's reason.
class TDecodeBudget {
public:
    explicit TDecodeBudget(const TMimeLimits &limits = {}) : limit(limits.MaxDecodedBytes), left(limits.MaxDecodedBytes) {}
    bool Allows(qsizetype bytes, QString &error) const;  // without taking them
    bool Take(qsizetype bytes, QString &error);
    qsizetype Left() const { return left; }

private:
    qsizetype limit, left;
};

struct TMimePart {
    std::vector<std::pair<QByteArray, QByteArray>> Fields;  // lower-case name, unfolded value
    QByteArray Body;  // as it stands, still transfer-encoded (the mail's own bytes after ParseInPlace)
    std::vector<TMimePart> Parts;                            // of a multipart, in order

    // The first field of that (lower-case) name, unfolded and trimmed; empty when absent.
    QByteArray Field(QByteArrayView name) const;
    // The same, of no more than `maxBytes`: only that much of a long field is looked at.
    QByteArray Field(QByteArrayView name, qsizetype maxBytes) const;
    bool Has(QByteArrayView name) const;
    // "type/subtype" in lower case; "text/plain" when the part names none.
    QByteArray ContentType() const;
    // A parameter of Content-Type (e.g. "charset", "boundary", "name"), unquoted.
    QByteArray TypeParameter(QByteArrayView parameter) const;
    // The file name from Content-Disposition, or Content-Type's "name".
    QString FileName() const;
    // The body with its transfer encoding undone; nothing, with the reason, when damaged or
    // when it would overdraw the mail's budget.
    std::optional<QByteArray> Decoded(QString &error, TDecodeBudget *budget = nullptr) const;
    // The decoded body read as text in its charset (UTF-8 when none is named).
    std::optional<QString> Text(QString &error, TDecodeBudget *budget = nullptr) const;
};

namespace Mime {
// The whole mail as a tree of parts; nothing, with the reason in `error`, when the mail is
// damaged (no header section, a multipart without its boundaries) or over a limit (a header
// section too large, too deep, too many parts).
std::optional<TMimePart> Parse(QByteArrayView mail, QString &error, const TMimeLimits &limits = {});
// The same without copying any part's body: the parts' Body refers to `mail`, which must outlive
// them. What Decoded() and Text() give back is the caller's own.
std::optional<TMimePart> ParseInPlace(QByteArrayView mail, QString &error, const TMimeLimits &limits = {});
// A structured field's parameter ("boundary", "charset", "filename"), quotes and RFC 2231
// continuations undone.
QByteArray Parameter(QByteArrayView fieldValue, QByteArrayView name);
std::optional<QByteArray> DecodeBase64(QByteArrayView encoded);
QByteArray DecodeQuotedPrintable(QByteArrayView encoded);
// RFC 2047 encoded words in a header value ("=?UTF-8?B?...?="), as readable text. Linear in
// the value's length, however many "=?" never close.
QString DecodeWords(QByteArrayView value);
// Text in a named charset, any that Qt's decoders know (ISO-8859-15, KOI8-R, Shift_JIS ...); an
// unknown name reads as UTF-8.
QString DecodeCharset(const QByteArray &bytes, QByteArrayView charset);
// How many bytes the header value readers (encoded words, parameters) have looked at on this
// thread: the work a hostile header costs, for the tests and the benchmark to weigh.
qint64 &ScanSteps();
}
