#include "Mime.h"

#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray trimmed(QByteArrayView v)
{
    return v.trimmed().toByteArray();
}

// The end of the line that starts at `from` (the index of its CR or LF, or the size) and where
// the next line starts.
std::pair<qsizetype, qsizetype> lineAt(QByteArrayView bytes, qsizetype from)
{
    const qsizetype lf = bytes.indexOf('\n', from);
    if (lf < 0)
        return {bytes.size(), bytes.size()};
    const qsizetype end = lf > from && bytes[lf - 1] == '\r' ? lf - 1 : lf;
    return {end, lf + 1};
}

struct TParser {
    const TMimeLimits &limits;
    QString &error;
    bool inPlace = false;  // the parts' bodies refer to the mail's bytes
    int parts = 0;
    qint64 headerBytes = 0;  // of the header sections read so far

    bool fail(const QString &reason)
    {
        if (error.isEmpty())
            error = reason;
        return false;
    }

    // Splits the header section from the body (`body`, a view into `bytes`) and unfolds the
    // fields.
    // Kept whole: one scan over the header lines, which the speed of reading a mail rests on.
    bool readHeader(QByteArrayView bytes, TMimePart &part, bool outermost, QByteArrayView &body)
    {
        qsizetype at = 0;
        // An mbox "From " line before the header is the delivery agent's, not the mail's.
        if (outermost && bytes.startsWith("From ")) {
            at = lineAt(bytes, 0).second;
        }
        // A line is looked for only as far as the section's limit: a header that never ends costs
        // that much, not the rest of the mail.
        const qsizetype window = std::min<qsizetype>(bytes.size(), qsizetype(limits.MaxHeaderBytes) + 2);
        while (at < bytes.size()) {
            const qsizetype lf = bytes.first(window).indexOf('\n', at);
            if (lf < 0 && bytes.size() > window) {
                Mime::ScanSteps() += window - at;
                return fail(QStringLiteral("a header section over %1 bytes").arg(limits.MaxHeaderBytes));
            }
            const auto [end, next] = lineAt(bytes.first(lf < 0 ? bytes.size() : lf + 1), at);
            Mime::ScanSteps() += next - at;
            const QByteArrayView line = bytes.sliced(at, end - at);
            if (line.isEmpty()) {
                if (outermost && part.Fields.empty())
                    return fail(QStringLiteral("no header"));
                body = bytes.sliced(next);
                headerBytes += next;
                return true;
            }
            if (next > limits.MaxHeaderBytes)
                return fail(QStringLiteral("a header section over %1 bytes").arg(limits.MaxHeaderBytes));
            if (headerBytes + next > limits.MaxMailHeaderBytes)
                return fail(QStringLiteral("header sections over %1 bytes in all").arg(limits.MaxMailHeaderBytes));
            if (isBlank(line[0])) {
                if (part.Fields.empty())
                    return fail(QStringLiteral("the header starts with a folded line"));
                part.Fields.back().second += line.toByteArray();
            } else {
                const qsizetype colon = line.indexOf(':');
                if (colon <= 0)
                    return fail(QStringLiteral("a header line without a field name"));
                const QByteArrayView name = line.first(colon);
                for (const char c : name)
                    if (uchar(c) <= 32 || uchar(c) >= 127)
                        return fail(QStringLiteral("a header field name with a blank or a control character"));
                if (int(part.Fields.size()) >= limits.MaxFields)
                    return fail(QStringLiteral("more than %1 header fields").arg(limits.MaxFields));
                part.Fields.emplace_back(name.toByteArray().toLower(), line.sliced(colon + 1).toByteArray());
            }
            at = next;
        }
        // A header with no body at all: allowed for a part, not for a whole mail.
        if (outermost && part.Fields.empty())
            return fail(QStringLiteral("no header"));
        headerBytes += bytes.size();
        return true;
    }

    // The body parts of a multipart, each without the line end that belongs to the boundary
    // after it, handed to `piece` as soon as its end is found: a part over a limit stops the
    // search there, so the rest of the mail is never looked at. The preamble and the epilogue
    // are dropped.
    // Kept whole: one scan from boundary to boundary, its state in a few locals.
    template <typename Piece>
    bool splitMultipart(QByteArrayView body, const QByteArray &boundary, Piece &&piece)
    {
        const QByteArray dash = "--" + boundary;
        qsizetype contentStart = -1;  // where the current piece starts, once the first boundary was seen
        qsizetype at = 0;
        while (at <= body.size()) {
            qsizetype hit = body.indexOf(dash, at);
            Mime::ScanSteps() += (hit < 0 ? body.size() : hit + dash.size()) - at;
            if (hit < 0)
                break;
            if (hit > 0 && body[hit - 1] != '\n') {
                at = hit + 1;
                continue;
            }
            const auto [end, next] = lineAt(body, hit);
            QByteArrayView rest = body.sliced(hit + dash.size(), end - hit - dash.size());
            const bool close = rest.startsWith("--");
            if (close)
                rest = rest.sliced(2);
            if (!rest.trimmed().isEmpty()) {  // a longer boundary that merely starts the same
                at = hit + 1;
                continue;
            }
            if (contentStart >= 0) {
                qsizetype pieceEnd = hit;
                if (pieceEnd > contentStart && body[pieceEnd - 1] == '\n')
                    --pieceEnd;
                if (pieceEnd > contentStart && body[pieceEnd - 1] == '\r')
                    --pieceEnd;
                if (!piece(body.sliced(contentStart, pieceEnd - contentStart)))
                    return false;
            }
            if (close) {
                if (contentStart < 0)
                    return fail(QStringLiteral("a multipart that closes before its first part"));
                return true;
            }
            contentStart = next;
            at = next;
            if (next >= body.size())
                break;
        }
        if (contentStart < 0)
            return fail(QStringLiteral("a multipart without its boundary"));
        return fail(QStringLiteral("a multipart that ends without its closing boundary"));
    }

    bool parse(QByteArrayView bytes, TMimePart &part, int depth, bool outermost)
    {
        QByteArrayView body;
        if (!readHeader(bytes, part, outermost, body))
            return false;
        const QByteArray type = part.ContentType();
        if (!type.startsWith("multipart/")) {
            // A multipart's own body is never kept, only its parts'.
            part.Body = inPlace ? QByteArray::fromRawData(body.data(), body.size()) : body.toByteArray();
            return true;
        }
        if (depth >= limits.MaxDepth)
            return fail(QStringLiteral("multiparts nested deeper than %1").arg(limits.MaxDepth));
        const QByteArray boundary = part.TypeParameter("boundary");
        if (boundary.isEmpty() || boundary.size() > 200)
            return fail(QStringLiteral("a multipart without a usable boundary"));
        return splitMultipart(body, boundary, [&](QByteArrayView piece) {
            if (++parts > limits.MaxParts)
                return fail(QStringLiteral("more than %1 body parts").arg(limits.MaxParts));
            TMimePart child;
            if (!parse(piece, child, depth + 1, false))
                return false;
            part.Parts.push_back(std::move(child));
            return true;
        });
    }
};

// Splits "a=b; c=\"d\"" into name and value pairs, the values unquoted.
// Kept whole: one scan over the value, quoting and escapes read as they come.
std::vector<std::pair<QByteArray, QByteArray>> parameters(QByteArrayView value)
{
    Mime::ScanSteps() += value.size();
    std::vector<std::pair<QByteArray, QByteArray>> out;
    qsizetype i = value.indexOf(';');
    if (i < 0)
        return out;
    ++i;
    const qsizetype n = value.size();
    while (i < n) {
        while (i < n && (isBlank(value[i]) || value[i] == ';' || value[i] == '\r' || value[i] == '\n'))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && value[i] != '=' && value[i] != ';')
            ++i;
        const QByteArray name = trimmed(value.sliced(nameStart, i - nameStart)).toLower();
        if (i >= n || value[i] == ';') {
            continue;
        }
        ++i;  // '='
        while (i < n && isBlank(value[i]))
            ++i;
        QByteArray v;
        if (i < n && value[i] == '"') {
            ++i;
            while (i < n && value[i] != '"') {
                if (value[i] == '\\' && i + 1 < n)
                    ++i;
                v += value[i++];
            }
            ++i;
            while (i < n && value[i] != ';')
                ++i;
        } else {
            const qsizetype start = i;
            while (i < n && value[i] != ';')
                ++i;
            v = trimmed(value.sliced(start, i - start));
        }
        if (!name.isEmpty())
            out.emplace_back(name, v);
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray percentDecoded(QByteArrayView v)
{
    QByteArray out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size() && hexValue(v[i + 1]) >= 0 && hexValue(v[i + 2]) >= 0) {
            out += char(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2]));
            i += 2;
        } else {
            out += v[i];
        }
    }
    return out;
}

QByteArray decodeQ(QByteArrayView v)
{
    QByteArray out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] == '_')
            out += ' ';
        else if (v[i] == '=' && i + 2 < v.size() && hexValue(v[i + 1]) >= 0 && hexValue(v[i + 2]) >= 0) {
            out += char(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2]));
            i += 2;
        } else
            out += v[i];
    }
    return out;
}
}

namespace {
// How many of the bytes are base64 characters (anything above the blank: line ends, blanks and
// tabs are not), counted eight at a time and only until there are more than `enough`: a large
// part over the budget is refused after a fast look at no more than it may hold.
qsizetype base64CharactersOver(QByteArrayView bytes, qsizetype enough)
{
    constexpr quint64 Low7 = 0x7F7F7F7F7F7F7F7FULL, High = 0x8080808080808080ULL, Over20 = 0x5F5F5F5F5F5F5F5FULL;
    qsizetype count = 0, at = 0;
    const qsizetype n = bytes.size();
    while (at < n && count <= enough) {
        const qsizetype stop = std::min(n, at + 4096);
        for (; at + 8 <= stop; at += 8) {
            quint64 word;
            std::memcpy(&word, bytes.data() + at, 8);
            // A byte's top bit is set when its low seven bits are above 0x20 or it was set already.
            // Those bits counted by one multiplication, which needs no popcount instruction.
            count += qsizetype((((((word & Low7) + Over20) | word) & High) >> 7) * 0x0101010101010101ULL >> 56);
        }
        for (; at < stop; ++at)
            count += uchar(bytes[at]) > 0x20;
    }
    Mime::ScanSteps() += at;
    return count;
}

// The encoded word "=?charset?e?text?=" whose "=?" is at `start`: the index just past its "?=",
// with its two inner '?' in q1 and q2; -1 when none starts there. Neither the charset nor the
// text holds a '?' or a blank, so each scan stops at the first one: a byte is looked at a few
// times at most, however many "=?" never close.
qsizetype encodedWordEnd(QByteArrayView v, qsizetype start, qsizetype &q1, qsizetype &q2)
{
    auto token = [&](qsizetype from) {
        qsizetype at = from;
        while (at < v.size() && v[at] != '?' && !isBlank(v[at]) && v[at] != '\r' && v[at] != '\n')
            ++at;
        Mime::ScanSteps() += at - from + 1;
        return at;
    };
    q1 = token(start + 2);
    if (q1 == start + 2 || q1 + 2 >= v.size() || v[q1] != '?' || v[q1 + 2] != '?')
        return -1;
    q2 = q1 + 2;
    const qsizetype close = token(q2 + 1);
    if (close + 1 >= v.size() || v[close] != '?' || v[close + 1] != '=')
        return -1;
    return close + 2;
}
}

QByteArray TMimePart::Field(QByteArrayView name) const
{
    return Field(name, std::numeric_limits<qsizetype>::max());
}

QByteArray TMimePart::Field(QByteArrayView name, qsizetype maxBytes) const
{
    for (const auto &[n, v] : Fields)
        if (n == name) {
            // Unfolded: the line ends go, a tab reads as a blank; leading blanks are skipped.
            QByteArray value;
            value.reserve(std::min(v.size(), maxBytes));
            const qsizetype size = v.size();
            for (qsizetype i = 0; i < size && value.size() < maxBytes; ++i) {
                const char c = v[i];
                if (c == '\n' || (c == '\r' && i + 1 < size && v[i + 1] == '\n'))
                    continue;
                if (value.isEmpty() && (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'))
                    continue;
                value += c == '\t' ? ' ' : c;
            }
            return value.trimmed();
        }
    return {};
}

bool TMimePart::Has(QByteArrayView name) const
{
    for (const auto &field : Fields)
        if (field.first == name)
            return true;
    return false;
}

QByteArray TMimePart::ContentType() const
{
    const QByteArray value = Field("content-type");
    const qsizetype semicolon = value.indexOf(';');
    const QByteArray type = (semicolon < 0 ? value : value.left(semicolon)).trimmed().toLower();
    return type.contains('/') ? type : QByteArray("text/plain");
}

QByteArray TMimePart::TypeParameter(QByteArrayView parameter) const
{
    return Mime::Parameter(Field("content-type"), parameter);
}

QString TMimePart::FileName() const
{
    QByteArray name = Mime::Parameter(Field("content-disposition"), "filename");
    if (name.isEmpty())
        name = TypeParameter("name");
    return Mime::DecodeWords(name);
}

bool TDecodeBudget::Allows(qsizetype bytes, QString &error) const
{
    if (bytes <= left)
        return true;
    error = QStringLiteral("decoded parts over %1 bytes").arg(limit);
    return false;
}

bool TDecodeBudget::Take(qsizetype bytes, QString &error)
{
    if (!Allows(bytes, error)) {
        left = 0;
        return false;
    }
    left -= bytes;
    return true;
}

std::optional<QByteArray> TMimePart::Decoded(QString &error, TDecodeBudget *budget) const
{
    const QByteArray encoding = Field("content-transfer-encoding").toLower();
    std::optional<QByteArray> decoded;
    if (encoding.isEmpty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary") {
        if (budget && !budget->Allows(Body.size(), error))
            return std::nullopt;
        decoded = QByteArray(Body.constData(), Body.size());  // its own bytes, even when Body refers to the mail's
    } else if (encoding == "base64") {
        // Four characters make three bytes: a part that would overdraw the budget is refused
        // before anything is decoded.
        if (budget && !budget->Allows(Body.size() * 3 / 4, error)) {
            error.clear();
            if (!budget->Allows(base64CharactersOver(Body, budget->Left() / 3 * 4 + 8) / 4 * 3 - 2, error))
                return std::nullopt;
        }
        decoded = Mime::DecodeBase64(Body);
        if (!decoded)
            error = QStringLiteral("a base64 part that is not base64");
    } else if (encoding == "quoted-printable") {
        decoded = Mime::DecodeQuotedPrintable(Body);
    } else {
        error = QStringLiteral("an unknown transfer encoding \"%1\"").arg(QString::fromLatin1(encoding.left(40)));
    }
    if (decoded && budget && !budget->Take(decoded->size(), error))
        return std::nullopt;
    return decoded;
}

std::optional<QString> TMimePart::Text(QString &error, TDecodeBudget *budget) const
{
    const auto bytes = Decoded(error, budget);
    if (!bytes)
        return std::nullopt;
    return Mime::DecodeCharset(*bytes, TypeParameter("charset"));
}

namespace Mime {
std::optional<TMimePart> Parse(QByteArrayView mail, QString &error, const TMimeLimits &limits)
{
    error.clear();
    TParser parser{limits, error};
    TMimePart top;
    if (!parser.parse(mail, top, 0, true))
        return std::nullopt;
    return top;
}

std::optional<TMimePart> ParseInPlace(QByteArrayView mail, QString &error, const TMimeLimits &limits)
{
    error.clear();
    TParser parser{limits, error};
    parser.inPlace = true;
    TMimePart top;
    if (!parser.parse(mail, top, 0, true))
        return std::nullopt;
    return top;
}

// Kept whole: the plain, extended and continued forms of one parameter, read side by side.
QByteArray Parameter(QByteArrayView fieldValue, QByteArrayView name)
{
    const QByteArray wanted = name.toByteArray().toLower();
    const auto all = parameters(fieldValue);
    // One pass over the parameters, however many there are: the plain one wins; else RFC 2231's
    // name*=charset'lang'%XX..; else its pieces name*0, name*1*, ... joined in order.
    const QByteArray *plain = nullptr, *extended = nullptr;
    constexpr int MaxPieces = 100;
    std::array<const std::pair<QByteArray, QByteArray> *, MaxPieces> pieces{};
    for (const auto &parameter : all) {
        const QByteArray &n = parameter.first;
        if (n == wanted) {
            if (!plain)
                plain = &parameter.second;
            continue;
        }
        if (n.size() <= wanted.size() || !n.startsWith(wanted) || n[wanted.size()] != '*')
            continue;
        QByteArrayView index = QByteArrayView(n).sliced(wanted.size() + 1);
        if (index.isEmpty()) {
            if (!extended)
                extended = &parameter.second;
            continue;
        }
        if (index.endsWith('*'))
            index.chop(1);
        bool ok = false;
        const int at = index.size() <= 2 ? index.toInt(&ok) : -1;
        if (ok && at >= 0 && at < MaxPieces && !pieces[size_t(at)])
            pieces[size_t(at)] = &parameter;
    }
    if (plain)
        return *plain;
    auto withoutCharset = [](const QByteArray &value) {  // the first piece names its charset and language
        const qsizetype first = value.indexOf('\'');
        const qsizetype second = first < 0 ? -1 : value.indexOf('\'', first + 1);
        return second >= 0 ? value.mid(second + 1) : value;
    };
    if (extended)
        return percentDecoded(withoutCharset(*extended));
    QByteArray joined;
    for (size_t at = 0; at < pieces.size() && pieces[at]; ++at) {
        const auto &[n, v] = *pieces[at];
        if (n.endsWith('*'))
            joined += percentDecoded(at == 0 ? withoutCharset(v) : v);
        else
            joined += v;
    }
    return joined;
}

std::optional<QByteArray> DecodeBase64(QByteArrayView encoded)
{
    QByteArray compact(encoded.size(), Qt::Uninitialized);
    char *out = compact.data();
    for (const char c : encoded)
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
            *out++ = c;
    compact.truncate(out - compact.constData());
    auto result = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

QByteArray DecodeQuotedPrintable(QByteArrayView encoded)
{
    QByteArray out;
    out.reserve(encoded.size());
    qsizetype at = 0;
    while (at < encoded.size()) {
        const auto [end, next] = lineAt(encoded, at);
        QByteArrayView line = encoded.sliced(at, end - at);
        while (!line.isEmpty() && isBlank(line.back()))  // padding a transport may have added
            line.chop(1);
        bool soft = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c != '=') {
                out += c;
            } else if (i == line.size() - 1) {
                soft = true;
            } else {
                const int high = i + 1 < line.size() ? hexValue(line[i + 1]) : -1;
                const int low = i + 2 < line.size() ? hexValue(line[i + 2]) : -1;
                if (high >= 0 && low >= 0) {
                    out += char(high * 16 + low);
                    i += 2;
                } else {
                    out += c;  // a stray '=' stays as it is
                }
            }
        }
        if (next > end && !soft)
            out += encoded.sliced(end, next - end);  // the line end as it was
        at = next;
    }
    return out;
}

QString DecodeWords(QByteArrayView value)
{
    QString out;
    qsizetype literal = 0;  // where the text not yet added starts
    qsizetype i = 0;
    bool lastWasWord = false;
    while (i < value.size()) {
        const qsizetype start = value.indexOf("=?", i);
        if (start < 0)
            break;
        qsizetype q1 = 0, q2 = 0;
        const qsizetype end = encodedWordEnd(value, start, q1, q2);
        if (end < 0) {
            lastWasWord = false;
            i = start + 2;
            continue;
        }
        const QByteArrayView between = value.sliced(literal, start - literal);
        if (!(lastWasWord && between.trimmed().isEmpty()))  // blanks between two words vanish
            out += QString::fromUtf8(between);
        QByteArray charset = value.sliced(start + 2, q1 - start - 2).toByteArray();
        if (const qsizetype star = charset.indexOf('*'); star >= 0)  // RFC 2231 language
            charset.truncate(star);
        const char encoding = char(value[q1 + 1] | 0x20);
        const QByteArrayView text = value.sliced(q2 + 1, end - 2 - q2 - 1);
        QByteArray bytes;
        if (encoding == 'b')
            bytes = DecodeBase64(text).value_or(text.toByteArray());
        else if (encoding == 'q')
            bytes = decodeQ(text);
        else
            bytes = value.sliced(start, end - start).toByteArray();
        out += DecodeCharset(bytes, charset);
        lastWasWord = true;
        i = literal = end;
    }
    out += QString::fromUtf8(value.sliced(literal));
    return out;
}

QString DecodeCharset(const QByteArray &bytes, QByteArrayView charset)
{
    // UTF-8 and plain ASCII (often UTF-8 in fact) without a look-up: nearly every mail.
    const QByteArray name = charset.trimmed().toByteArray().toLower();
    if (name.isEmpty() || name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii")
        return QString::fromUtf8(bytes);
    // Qt's decoders know every charset ICU knows; a name nobody knows reads as UTF-8.
    QStringDecoder decoder(name.constData(), QStringDecoder::Flag::Stateless);
    return decoder.isValid() ? QString(decoder.decode(bytes)) : QString::fromUtf8(bytes);
}

qint64 &ScanSteps()
{
    thread_local qint64 steps = 0;
    return steps;
}
}
