#include "SmtpMessage.h"

#include "NMSMTP.h"
#include "SmtpError.h"
#include "TextCodec.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>
#include <algorithm>

namespace SmtpMessage {
namespace {
constexpr qsizetype MaxLine = 998;     // octets in a line without its CR LF (RFC 5321, 5322)
constexpr qsizetype FoldAt = 78;       // the recommended length of a header line
constexpr qsizetype QpLine = 76;       // quoted-printable lines, soft break included
constexpr qsizetype WordPayload = 45;  // UTF-8 bytes per encoded-word: 60 in base64, 72 in all
constexpr qsizetype Base64Line = 76;   // RFC 2045
constexpr qsizetype MaxFileName = 60;  // keeps an attachment's header fields within a line

bool hasControl(const QString &text)
{
    return TextCodec::HoldsControl(text);
}

QString trimBlanks(const QString &text)
{
    qsizetype first = 0, last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return text.mid(first, last - first);
}

bool isPrintableAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

// RFC 5322 dot-atom: no quoted local parts, which no player types and few servers take.
bool isLocalPart(const QString &local)
{
    static const QString atextSigns = QStringLiteral("!#$%&'*+-/=?^_`{|}~");
    if (local.isEmpty() || local.size() > 64 || local.startsWith(u'.') || local.endsWith(u'.')
        || local.contains(QLatin1String("..")))
        return false;
    for (const QChar c : local)
        if (!isAsciiAlnum(c) && c != u'.' && !atextSigns.contains(c))
            return false;
    return true;
}

// The mailbox as it goes on the wire, or nothing when the address is not one to send with.
QString mailboxOf(const QString &address)
{
    if (hasControl(address))
        return {};
    const QString trimmed = trimBlanks(address);
    const qsizetype at = trimmed.lastIndexOf(u'@');
    // International domains go out in their ASCII form, which every server takes.
    const QString domain = at > 0 ? QString::fromLatin1(QUrl::toAce(trimmed.mid(at + 1))) : QString();
    const QString mailbox = trimmed.left(at) + u'@' + domain;
    if (at <= 0 || !isLocalPart(trimmed.left(at)) || !IsHostName(domain) || mailbox.size() > 254)
        return {};
    return mailbox;
}

QString checkedAddress(const QString &address, const QString &role)
{
    if (hasControl(address))
        throw ESmtpError(
            QStringLiteral("The %1 address contains a line break or another control character").arg(role));
    const QString mailbox = mailboxOf(address);
    if (mailbox.isEmpty())
        throw ESmtpError(
            QStringLiteral("The %1 address \"%2\" is not a valid e-mail address").arg(role, trimBlanks(address)));
    return mailbox;
}

QByteArray encodedWord(const QByteArray &utf8)
{
    return "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

// RFC 2047 encoded-words, one per folded line, never splitting a character.
QByteArray encodedWords(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArrayList words;
    QByteArray chunk;
    for (qsizetype i = 0; i < utf8.size();) {
        qsizetype length = 1;
        while (i + length < utf8.size() && (uchar(utf8[i + length]) & 0xc0) == 0x80)
            ++length;
        if (chunk.size() + length > WordPayload) {
            words.append(encodedWord(chunk));
            chunk.clear();
        }
        chunk += utf8.mid(i, length);
        i += length;
    }
    if (!chunk.isEmpty())
        words.append(encodedWord(chunk));
    return words.join("\r\n ");
}

// A word that can stand in a phrase as it is: ASCII atext, and nothing a reader would take
// for an encoded-word.
bool isAtom(const QString &word)
{
    static const QString atextSigns = QStringLiteral("!#$%&'*+-/=?^_`{|}~");
    // Longer than a folded line can hold: it goes in encoded-words, which can be split.
    if (word.isEmpty() || word.size() > FoldAt - 2 || word.startsWith(QLatin1String("=?")))
        return false;
    for (const QChar c : word)
        if (!isAsciiAlnum(c) && !atextSigns.contains(c))
            return false;
    return true;
}

// The pieces of text for the encoded-words of a run of words: whole words together while
// they fit, a new piece at a blank (the blank becomes the white space between the two
// encoded-words), and a word too long for one piece split between characters.
QByteArrayList encodedPieces(const QStringList &words)
{
    QByteArrayList pieces;
    QByteArray piece;
    for (qsizetype w = 0; w < words.size(); ++w) {
        const QByteArray word = (w > 0 ? " " : "") + words[w].toUtf8();
        if (!piece.isEmpty() && piece.size() + word.size() > WordPayload) {
            pieces.append(piece);
            piece = words[w].toUtf8();
        } else {
            piece += word;
        }
        while (piece.size() > WordPayload) {
            qsizetype cut = WordPayload;
            while (cut > 0 && (uchar(piece[cut]) & 0xc0) == 0x80)
                --cut;
            pieces.append(piece.left(cut));
            piece.remove(0, cut);
        }
    }
    if (!piece.isEmpty() || pieces.isEmpty())
        pieces.append(piece);
    return pieces;
}

// A display name as a phrase: plain words as they are, the others in encoded-words.
QByteArrayList phraseTokens(const QString &name)
{
    QByteArrayList tokens;
    QStringList run;  // neighbouring words that need encoding share encoded-words
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        for (const QByteArray &piece : encodedPieces(run))
            tokens.append(encodedWord(piece));
        run.clear();
    };
    // An empty word stands for an extra blank: it travels inside an encoded-word.
    for (const QString &word : name.split(u' ')) {
        if (isAtom(word)) {
            flush();
            tokens.append(word.toLatin1());
        } else {
            run.append(word);
        }
    }
    flush();
    return tokens;
}

QByteArray quoted(const QString &text)
{
    QByteArray out = "\"";
    for (const char c : text.toLatin1()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

qsizetype lastLineLength(const QByteArray &field)
{
    return field.size() - (field.lastIndexOf('\n') + 1);
}

QByteArray dateField(const QDateTime &date)
{
    const int minutes = date.offsetFromUtc() / 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(QChar(minutes < 0 ? u'-' : u'+'))
                             .arg(qAbs(minutes) / 60, 2, 10, QLatin1Char('0'))
                             .arg(qAbs(minutes) % 60, 2, 10, QLatin1Char('0'));
    return "Date: " + QLocale::c().toString(date, u"ddd, dd MMM yyyy hh:mm:ss ").toLatin1()
        + zone.toLatin1() + "\r\n";
}

QByteArray fromField(const QString &name, const QString &address)
{
    const QByteArray mailbox = address.toLatin1();
    if (name.isEmpty())
        return "From: " + mailbox + "\r\n";
    QByteArray field = "From: " + quoted(name);
    if (!isPrintableAscii(name) || field.size() > FoldAt) {
        field = "From:";
        for (const QByteArray &token : phraseTokens(name))
            field += (lastLineLength(field) + 1 + token.size() > FoldAt ? "\r\n " : " ") + token;
    }
    field += lastLineLength(field) + 3 + mailbox.size() > FoldAt ? "\r\n <" : " <";
    return field + mailbox + ">\r\n";
}

QByteArray toField(const QStringList &recipients)
{
    QByteArray field = "To: ";
    for (qsizetype i = 0; i < recipients.size(); ++i) {
        const QByteArray mailbox = recipients[i].toLatin1();
        if (i > 0)
            field += lastLineLength(field) + 2 + mailbox.size() > FoldAt ? ",\r\n " : ", ";
        field += mailbox;
    }
    return field + "\r\n";
}

QByteArray subjectField(const QString &subject)
{
    if (subject.isEmpty())
        return "Subject:\r\n";
    if (isPrintableAscii(subject) && 9 + subject.size() <= FoldAt)
        return "Subject: " + subject.toLatin1() + "\r\n";
    return "Subject: " + encodedWords(subject) + "\r\n";
}

// RFC 2045 token: what a MIME type and subtype are made of.
bool isToken(const QByteArray &word)
{
    static const QByteArray specials = "()<>@,;:\\\"/[]?=";
    if (word.isEmpty())
        return false;
    for (const char c : word)
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7f || specials.contains(c))
            return false;
    return true;
}

bool isContentType(const QByteArray &type)
{
    const QByteArrayList halves = type.split('/');
    return halves.size() == 2 && isToken(halves[0]) && isToken(halves[1]);
}

// A name that stands between double quotes as it is.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name.size() <= MaxFileName && isPrintableAscii(name) && !name.contains(u'"')
        && !name.contains(u'\\');
}

// One line of printable ASCII, such as a base64 signature: it travels as it is.
bool travelsAsIs(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > MaxLine)
        return false;
    for (const char c : data)
        if (uchar(c) < 33 || uchar(c) > 126)
            return false;
    return true;
}

QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    QByteArrayList lines;
    for (qsizetype at = 0; at < encoded.size(); at += Base64Line)
        lines.append(encoded.mid(at, Base64Line));
    return lines.join("\r\n");
}

// "=_" occurs in neither base64 nor quoted-printable text.
QByteArray randomBoundary()
{
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QByteArray boundary = "=_tazmo_";
    for (int i = 0; i < 24; ++i)
        boundary += alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))];
    return boundary;
}

// A header field with a parameter, folded before it when the line would be long.
QByteArray withParameter(const QByteArray &field, const QByteArray &parameter)
{
    return field + (field.size() + 2 + parameter.size() > FoldAt ? ";\r\n " : "; ") + parameter + "\r\n";
}

// An attachment's part: its header fields, the empty line and its content, without a last CR LF.
QByteArray attachmentPart(const TAttachment &attachment)
{
    const QByteArray name = '"' + attachment.FileName.toLatin1() + '"';
    const bool asIs = travelsAsIs(attachment.Data);
    return withParameter("Content-Type: " + attachment.ContentType, "name=" + name)
        + withParameter("Content-Disposition: attachment", "filename=" + name)
        + "Content-Transfer-Encoding: " + (asIs ? "7bit" : "base64") + "\r\n"
        + "\r\n" + (asIs ? attachment.Data : base64Lines(attachment.Data));
}

QByteArray encodingName(TTransferEncoding encoding)
{
    switch (encoding) {
    case TTransferEncoding::EightBit:
        return "8bit";
    case TTransferEncoding::QuotedPrintable:
        return "quoted-printable";
    case TTransferEncoding::SevenBit:
        break;
    }
    return "7bit";
}
}

bool HeaderComplete(const TPostMessage &message)
{
    if (trimBlanks(message.FromAddress).isEmpty())
        return false;
    for (const QString &recipient : message.ToAddress)
        if (!trimBlanks(recipient).isEmpty())
            return true;
    return false;
}

TPostMessage Checked(const TPostMessage &message)
{
    if (hasControl(message.FromName))
        throw ESmtpError(QStringLiteral("The sender name contains a line break or another control character"));
    if (hasControl(message.Subject))
        throw ESmtpError(QStringLiteral("The subject contains a line break or another control character"));
    TPostMessage checked = message;
    checked.FromName = trimBlanks(message.FromName);
    checked.FromAddress = checkedAddress(message.FromAddress, QStringLiteral("sender"));
    checked.ToAddress.clear();
    for (const QString &recipient : message.ToAddress)
        if (!trimBlanks(recipient).isEmpty())
            checked.ToAddress.append(checkedAddress(recipient, QStringLiteral("recipient")));
    for (const TAttachment &attachment : message.Attachments) {
        if (!isPlainFileName(attachment.FileName))
            throw ESmtpError(QStringLiteral("The attachment name \"%1\" cannot be sent").arg(attachment.FileName));
        if (!isContentType(attachment.ContentType))
            throw ESmtpError(QStringLiteral("The attachment type \"%1\" is not a MIME type")
                                 .arg(QString::fromLatin1(attachment.ContentType)));
    }
    return checked;
}

QByteArray BoundaryFor(const QByteArrayList &parts, const std::function<QByteArray()> &candidate)
{
    while (true) {
        const QByteArray boundary = candidate ? candidate() : randomBoundary();
        if (std::none_of(parts.begin(), parts.end(), [&](const QByteArray &part) { return part.contains(boundary); }))
            return boundary;
    }
}

QStringList BodyLines(const QStringList &body)
{
    QStringList lines;
    for (QString entry : body) {
        entry.remove(QChar(0));
        entry.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        entry.replace(u'\r', u'\n');
        lines += entry.split(u'\n');
    }
    return lines;
}

QByteArray DotStuffed(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() + 16);
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

QByteArray QuotedPrintableLine(const QByteArray &line)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out, current;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const uchar c = uchar(line[i]);
        const bool last = i == line.size() - 1;
        // Blanks stay readable except at the end of a line, where transports may drop them.
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
        const char escaped[] = {'=', hex[c >> 4], hex[c & 15]};
        const QByteArray token = literal ? QByteArray(1, char(c)) : QByteArray(escaped, 3);
        if (current.size() + token.size() > QpLine - 1) {
            out += current + "=\r\n";
            current.clear();
        }
        current += token;
    }
    return out + current;
}

bool UsableAddress(const QString &address)
{
    return !mailboxOf(address).isEmpty();
}

bool IsHostName(const QString &name)
{
    QString host = name;
    if (host.endsWith(u'.'))
        host.chop(1);
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (const QString &label : host.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label)
            if (!isAsciiAlnum(c) && c != u'-' && c != u'_')
                return false;
    }
    return true;
}

TComposedMail Compose(const TPostMessage &checked, bool eightBitMime, const QDateTime &date)
{
    TComposedMail mail;

    QByteArrayList lines;
    bool nonAscii = false, tooLong = false;
    for (const QString &line : BodyLines(checked.Body)) {
        QByteArray utf8 = line.toUtf8();
        for (const char c : utf8)
            nonAscii = nonAscii || uchar(c) >= 0x80;
        tooLong = tooLong || utf8.size() + (utf8.startsWith('.') ? 1 : 0) > MaxLine;
        lines.append(std::move(utf8));
    }
    if (tooLong || (nonAscii && !eightBitMime))
        mail.Encoding = TTransferEncoding::QuotedPrintable;
    else if (nonAscii)
        mail.Encoding = TTransferEncoding::EightBit;

    QByteArray text;
    for (const QByteArray &line : lines)
        text += (mail.Encoding == TTransferEncoding::QuotedPrintable ? QuotedPrintableLine(line) : line) + "\r\n";
    const QByteArray textFields = "Content-Type: text/plain; charset=UTF-8\r\n"
                                  "Content-Transfer-Encoding: " + encodingName(mail.Encoding) + "\r\n";

    const QString domain = checked.FromAddress.mid(checked.FromAddress.lastIndexOf(u'@') + 1);
    mail.Header = dateField(date) + fromField(checked.FromName, checked.FromAddress)
        + toField(checked.ToAddress) + subjectField(checked.Subject)
        + "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '@' + domain.toLatin1() + ">\r\n"
        + "MIME-Version: 1.0\r\n";
    if (checked.Attachments.isEmpty()) {
        mail.Header += textFields + "\r\n";
        mail.Text = DotStuffed(text);
        return mail;
    }

    // The text part holds the plain mail's text byte for byte: its last line end stays in the
    // part, and the delimiter brings its own.
    QByteArrayList parts{textFields + "\r\n" + text};
    for (const TAttachment &attachment : checked.Attachments)
        parts.append(attachmentPart(attachment));
    const QByteArray boundary = BoundaryFor(parts);
    QByteArray body;
    for (const QByteArray &part : parts)
        body += "--" + boundary + "\r\n" + part + "\r\n";
    body += "--" + boundary + "--\r\n";
    mail.Header += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n"
        + "Content-Transfer-Encoding: " + (mail.Encoding == TTransferEncoding::EightBit ? "8bit" : "7bit") + "\r\n"
        + "\r\n";
    mail.Text = DotStuffed(body);
    return mail;
}

}
