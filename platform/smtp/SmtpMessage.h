#pragma once
// Turns the mail settings into what goes on the wire: checked addresses, the header fields
// (RFC 5322, MIME, RFC 2047 for names that are not plain ASCII) and the body with its line
// ends, transfer encoding and leading dots taken care of. A mail with attachments is
// multipart/mixed: the text first, exactly as a plain mail carries it, then each attachment.
#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

struct TPostMessage;

namespace SmtpMessage {

enum class TTransferEncoding { SevenBit, EightBit, QuotedPrintable };

struct TComposedMail {
    QByteArray Header;  // the header fields and the empty line that ends them
    QByteArray Text;    // the body as transmitted: encoded, dot-stuffed, every line ended by CR LF
    TTransferEncoding Encoding = TTransferEncoding::SevenBit;  // of the text (EightBit: the mail needs 8BITMIME)
};

// A sender address and at least one recipient (blanks alone do not count).
bool HeaderComplete(const TPostMessage &message);

// The message with its addresses trimmed of blanks and empty recipients dropped. Throws
// ESmtpError, before anything is sent, for a line break or other control character in an
// address, the name or the subject, for an address that is not a plain mailbox, and for an
// attachment whose file name or content type cannot stand in a header as it is.
TPostMessage Checked(const TPostMessage &message);

// Whether the address would pass Checked() as the sender: blanks around it do not count.
// The one rule for "can this entry stand as the mail's sender".
bool UsableAddress(const QString &address);

// Header and body of a checked message. 8bit is used only when the server offers 8BITMIME.
TComposedMail Compose(const TPostMessage &checked, bool eightBitMime, const QDateTime &date);

// The body as separate lines: a CR LF, lone CR or lone LF inside an entry ends a line too,
// and NULs are dropped.
QStringList BodyLines(const QStringList &body);

// RFC 5321 transparency: a line that starts with "." gets a second one.
QByteArray DotStuffed(const QByteArray &text);

// A multipart boundary that occurs in none of the parts: candidates from `candidate` (random
// ones when none is given) until one fits.
QByteArray BoundaryFor(const QByteArrayList &parts, const std::function<QByteArray()> &candidate = {});

// One line in quoted-printable, broken with soft line breaks into lines of at most 76.
QByteArray QuotedPrintableLine(const QByteArray &line);

// A host name that a resolver may be asked about (letters, digits, "-", "_", dots).
bool IsHostName(const QString &name);

}
