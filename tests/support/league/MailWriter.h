#pragma once
// A small MIME writer for the league's tests and benchmark: score mails as the game sends them
// (text, record, signature), and the same mails bent the ways a transport or a hostile sender
// bends them: other transfer encodings, bare LF line ends, folded header fields.
#include <QByteArray>
#include <QString>
#include <vector>

enum class TTransfer { SevenBit, EightBit, Base64, QuotedPrintable };

struct TWrittenPart {
    QByteArray ContentType;  // with its parameters, e.g. "text/plain; charset=UTF-8"
    QByteArray FileName;     // an attachment's name; empty for an inline part
    TTransfer Transfer = TTransfer::SevenBit;
    QByteArray Content;      // before transfer encoding
};

struct TMailHeader {
    QByteArray From = "Ann Player <ann@example.org>";
    QByteArray To = "tazmo@zelvix.com";
    QByteArray Subject = "Tazmo score";
    QByteArray MessageId;  // "<...>"; none when empty
    QByteArray Date = "Tue, 15 Dec 2026 09:12:44 +0100";
    bool Fold = false;     // fold every field that can be folded onto a second line
};

struct TMailWriter {
    TMailHeader Header;
    std::vector<TWrittenPart> Parts;  // one part: a single-part mail; more: multipart/mixed
    QByteArray Boundary = "=_tazmo_5f3c9e1a";
    bool LfOnly = false;  // bare LF line ends, as a Maildir written by Postfix has them

    QByteArray Write() const;
};

namespace MailText {
QByteArray Base64Lines(const QByteArray &bytes);        // 76 characters a line, CR LF
QByteArray QuotedPrintable(const QByteArray &bytes);    // soft line breaks, CR LF
// A fresh "<uuid@example.org>".
QByteArray NewMessageId();
}
