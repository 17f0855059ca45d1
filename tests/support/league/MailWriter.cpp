#include "MailWriter.h"

#include <QUuid>

namespace {
QByteArray transferName(TTransfer transfer)
{
    switch (transfer) {
    case TTransfer::EightBit:
        return "8bit";
    case TTransfer::Base64:
        return "base64";
    case TTransfer::QuotedPrintable:
        return "quoted-printable";
    case TTransfer::SevenBit:
        break;
    }
    return "7bit";
}

QByteArray encoded(const TWrittenPart &part)
{
    switch (part.Transfer) {
    case TTransfer::Base64:
        return MailText::Base64Lines(part.Content);
    case TTransfer::QuotedPrintable:
        return MailText::QuotedPrintable(part.Content);
    case TTransfer::SevenBit:
    case TTransfer::EightBit:
        break;
    }
    QByteArray text = part.Content;
    text.replace("\r\n", "\n");
    text.replace("\n", "\r\n");
    return text;
}

QByteArray field(const QByteArray &name, const QByteArray &value, bool fold)
{
    const qsizetype semicolon = value.indexOf(';');
    if (fold && semicolon > 0)
        return name + ": " + value.left(semicolon + 1) + "\r\n\t" + value.mid(semicolon + 1).trimmed() + "\r\n";
    const qsizetype space = value.indexOf(' ');
    if (fold && space > 0)
        return name + ": " + value.left(space) + "\r\n " + value.mid(space + 1) + "\r\n";
    return name + ": " + value + "\r\n";
}

QByteArray partHeader(const TWrittenPart &part, bool fold)
{
    QByteArray type = part.ContentType;
    if (!part.FileName.isEmpty())
        type += "; name=\"" + part.FileName + "\"";
    QByteArray header = field("Content-Type", type, fold);
    header += field("Content-Transfer-Encoding", transferName(part.Transfer), false);
    if (!part.FileName.isEmpty())
        header += field("Content-Disposition", "attachment; filename=\"" + part.FileName + "\"", fold);
    return header;
}
}

QByteArray TMailWriter::Write() const
{
    const bool fold = Header.Fold;
    QByteArray mail;
    mail += field("Date", Header.Date, fold);
    mail += field("From", Header.From, fold);
    mail += field("To", Header.To, false);
    mail += field("Subject", Header.Subject, fold);
    if (!Header.MessageId.isEmpty())
        mail += field("Message-ID", Header.MessageId, false);
    mail += "MIME-Version: 1.0\r\n";
    if (Parts.size() == 1) {
        mail += partHeader(Parts.front(), fold) + "\r\n" + encoded(Parts.front());
    } else {
        mail += field("Content-Type", "multipart/mixed; boundary=\"" + Boundary + "\"", fold);
        mail += "\r\nThis is a multi-part message in MIME format.\r\n";
        for (const TWrittenPart &part : Parts) {
            mail += "\r\n--" + Boundary + "\r\n" + partHeader(part, fold) + "\r\n";
            // The line end before the next boundary belongs to that boundary, not to this part.
            mail += encoded(part);
        }
        mail += "\r\n--" + Boundary + "--\r\n";
    }
    if (LfOnly)
        mail.replace("\r\n", "\n");
    return mail;
}

namespace MailText {
QByteArray Base64Lines(const QByteArray &bytes)
{
    const QByteArray all = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < all.size(); i += 76)
        out += all.mid(i, 76) + "\r\n";
    return out;
}

QByteArray QuotedPrintable(const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out, line;
    auto put = [&](const QByteArray &token) {
        if (line.size() + token.size() > 75) {
            out += line + "=\r\n";
            line.clear();
        }
        line += token;
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes[i]);
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        if (c == '\n') {
            out += line + "\r\n";
            line.clear();
            continue;
        }
        const bool atLineEnd = i + 1 == bytes.size() || bytes[i + 1] == '\n' || bytes[i + 1] == '\r';
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd);
        if (literal)
            put(QByteArray(1, char(c)));
        else
            put(QByteArray("=") + hex[c >> 4] + hex[c & 15]);
    }
    if (!line.isEmpty())
        out += line + "=\r\n";  // content without a last line end: a soft break keeps it so
    return out;
}

QByteArray NewMessageId()
{
    return "<" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@example.org>";
}
}
