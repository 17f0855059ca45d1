// The parts of the mail component that need no server: reading replies, and turning the mail
// settings into checked addresses, header fields and a safe message text.
#include "NMSMTP.h"
#include "SmtpMessage.h"
#include "SmtpReply.h"
#include "SmtpTestSupport.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace SmtpMessage;

namespace {
// The initialiser follows the member order of TPostMessage: sender address, sender name,
// recipients, subject, body. The defaults make a mail that Checked() accepts, so a test overrides
// only the part it is about.
TPostMessage mail(const QStringList &body = {}, const QString &name = QStringLiteral("Zoe"))
{
    return {QStringLiteral("player@example.org"), name, {QStringLiteral("scores@example.org")},
            QStringLiteral("Tazmo score"), body};
}

// Returns the value of the first field with that name, or an empty array when there is none, so an
// absent field and an empty one look the same to the caller.
QByteArray headerValue(const QByteArray &header, const QByteArray &name)
{
    // A folded field continues on a line that starts with a space. Joining those lines first lets
    // the loop below see each field as one line. The split at LF leaves a CR at the end, which
    // trimmed() takes off.
    QByteArray unfolded = header;
    unfolded.replace("\r\n ", " ");
    for (const QByteArray &line : unfolded.split('\n'))
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).trimmed();
    return {};
}
}

TEST(SmtpReplyParser, JoinsMultiLineRepliesArrivingInPieces)
{
    TSmtpReplyParser parser;
    // The first piece stops inside the number 1000, so the parser has to keep an unfinished line
    // until the next Feed(). Take() yields nothing yet, because both lines so far have the hyphen
    // after the code that announces more.
    parser.Feed("250-mail.example.org\r\n250-SIZE 100");
    EXPECT_FALSE(parser.Take());
    parser.Feed("0\r\n250 8BITMIME\r\n354\r\n");
    const auto ehlo = parser.Take();
    ASSERT_TRUE(ehlo);
    EXPECT_EQ(ehlo->Code, 250);
    EXPECT_EQ(ehlo->Lines, QStringList({"mail.example.org", "SIZE 1000", "8BITMIME"}));
    // The second reply came in with the end of the first, so it must wait in the parser for its
    // own Take(). A bare code without a space or text is a complete reply too, and its text is
    // empty.
    const auto bare = parser.Take();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->Code, 354);
    EXPECT_EQ(bare->Text(), QString());
    EXPECT_FALSE(parser.Take());
    EXPECT_FALSE(parser.HasPendingBytes());
}

TEST(SmtpReplyParser, RefusesMalformedReplies)
{
    // In order: no code at all, a code of two digits, a letter where a space or hyphen belongs, a
    // code that is too low, a code that changes within one reply, and 70 KiB without a line end,
    // which must not be collected for ever.
    for (const QByteArray &bad : {QByteArray("hello\r\n"), QByteArray("25\r\n"), QByteArray("250x\r\n"),
                                  QByteArray("150 too low\r\n"), QByteArray("250-a\r\n251 b\r\n"),
                                  QByteArray(70 * 1024, 'x')}) {
        TSmtpReplyParser parser;
        parser.Feed(bad);
        // Only Take() is wrapped, so Feed() has to accept the bytes and the error has to surface
        // when the reply is asked for.
        EXPECT_TRUE(ErrorOf([&] { parser.Take(); })) << bad.left(20).toStdString();
    }
}

TEST(SmtpMessage, EveryLineEndGoesOutAsCrLfAndLeadingDotsAreDoubled)
{
    // Each body entry is a line, but may hold line breaks of its own. CR, LF and CRLF all become
    // CRLF, and NUL characters are dropped. Dots are doubled after that split, so "a\n.b" gives
    // "a", "..b", while the dot inside "x.y" stays single. A lone dot within an entry would
    // otherwise end the mail early and turn the rest into commands. One empty entry gives an empty
    // line; no entries give no text.
    const struct {
        QStringList body;
        QByteArray text;
    } cases[] = {
        {{"a\r\nb"}, "a\r\nb\r\n"},
        {{"a\rb", "c\nd"}, "a\r\nb\r\nc\r\nd\r\n"},
        {{QString::fromLatin1("a\0b\0", 4)}, "ab\r\n"},
        {{".", "..x", "x.y", "a\n.b"}, "..\r\n...x\r\nx.y\r\na\r\n..b\r\n"},
        {{"end\r\n.\r\nMAIL FROM:<x@y.org>"}, "end\r\n..\r\nMAIL FROM:<x@y.org>\r\n"},
        {{""}, "\r\n"},
        {{}, ""},
    };
    for (const auto &c : cases) {
        const TComposedMail composed = Compose(Checked(mail(c.body)), true, QDateTime::currentDateTime());
        EXPECT_EQ(composed.Text, c.text);
        EXPECT_TRUE(CleanLines(composed.Text));
        EXPECT_EQ(composed.Encoding, TTransferEncoding::SevenBit);
    }
}

TEST(SmtpMessage, ChoosesATransferEncodingTheServerAccepts)
{
    const QString longLine(2000, u'x');
    // Short ASCII lines go out as 7bit. Other characters need 8bit if the server offers 8BITMIME,
    // otherwise quoted-printable. The 2000 character line exceeds the 998 that a mail line may
    // have, so it needs quoted-printable even with 8BITMIME.
    const struct {
        QStringList body;
        bool eightBitMime;
        TTransferEncoding encoding;
        QByteArray name;
    } cases[] = {
        {{"plain text "}, false, TTransferEncoding::SevenBit, "7bit"},
        {{"Zoë"}, true, TTransferEncoding::EightBit, "8bit"},
        {{"Zoë = 1 ", "\tok"}, false, TTransferEncoding::QuotedPrintable, "quoted-printable"},
        {{longLine, "." + QString(997, u'y')}, true, TTransferEncoding::QuotedPrintable, "quoted-printable"},
    };
    for (const auto &c : cases) {
        const TComposedMail composed = Compose(Checked(mail(c.body)), c.eightBitMime, QDateTime::currentDateTime());
        EXPECT_EQ(composed.Encoding, c.encoding);
        EXPECT_EQ(headerValue(composed.Header, "Content-Transfer-Encoding"), c.name);
        // Dot doubling is the outermost layer, so it is undone before the quoted-printable is
        // decoded. The first line has no CRLF in front of it and needs its own step.
        QByteArray text = composed.Text;
        text.replace("\r\n..", "\r\n.");
        if (text.startsWith(".."))
            text.remove(0, 1);
        if (c.encoding == TTransferEncoding::QuotedPrintable) {
            for (const QByteArray &line : text.split('\n'))
                EXPECT_LE(line.size(), 77) << line.toStdString();  // 76 and the CR
            text = DecodeQuotedPrintable(text);
        }
        EXPECT_EQ(text, (c.body.join("\r\n") + "\r\n").toUtf8());
    }
    // The letter ë is two bytes in UTF-8, hence =C3=AB. An equals sign must itself be escaped, and
    // a space at the end of a line becomes =20 because mail transport may strip it; inner spaces
    // stay.
    EXPECT_EQ(QuotedPrintableLine("Zoë = 1 "), "Zo=C3=AB =3D 1=20");
}

TEST(SmtpMessage, HeaderFieldsFollowRfc5322AndMime)
{
    // The offset is in seconds, and both parts must be negative: -(14400 + 1800) = -16200, written
    // as -0430. The one-digit day and time values show the padding with zeros.
    const QDateTime date(QDate(2024, 3, 9), QTime(7, 5, 3), QTimeZone(-(4 * 3600 + 30 * 60)));
    TPostMessage message = mail({"x"});
    message.ToAddress = QStringList{"a@example.org", "b@example.org"};
    const QByteArray header = Compose(Checked(message), true, date).Header;

    // The header brings its own closing empty line, so the text can follow it directly.
    EXPECT_TRUE(header.endsWith("\r\n\r\n"));
    EXPECT_TRUE(CleanLines(header));
    EXPECT_EQ(headerValue(header, "Date"), "Sat, 09 Mar 2024 07:05:03 -0430");
    EXPECT_EQ(headerValue(header, "From"), "\"Zoe\" <player@example.org>");
    EXPECT_EQ(headerValue(header, "To"), "a@example.org, b@example.org");
    EXPECT_EQ(headerValue(header, "Subject"), "Tazmo score");
    // The 36 characters before the @ have the length of a UUID written without braces.
    EXPECT_TRUE(QRegularExpression("^<[0-9a-f-]{36}@example\\.org>$")
                    .match(QString::fromLatin1(headerValue(header, "Message-ID"))).hasMatch());
    EXPECT_EQ(headerValue(header, "MIME-Version"), "1.0");
    EXPECT_EQ(headerValue(header, "Content-Type"), "text/plain; charset=UTF-8");
}

TEST(SmtpMessage, SenderNamesAreQuotedOrEncodedAndFolded)
{
    // 60 times é is already 120 bytes in UTF-8, more than one encoded word of at most 75
    // characters can carry. The name must be split over several words and still decode to the same
    // string.
    const QString longName = QString(60, u'é') + QStringLiteral(" Zoë");
    const struct {
        QString name;
        bool encoded;
    } cases[] = {
        {QStringLiteral("Jo \"JJ\" O\\Brien"), false},
        {QStringLiteral("Zoë Ünal"), true},
        {QStringLiteral("Ünal"), true},
        {longName, true},
        {QString(90, u'a'), true},  // too long for one line as a quoted string
    };
    for (const auto &c : cases) {
        // The limit is checked on the raw header, before headerValue() joins the folded lines
        // again.
        const QByteArray header = Compose(Checked(mail({}, c.name)), true, QDateTime::currentDateTime()).Header;
        for (const QByteArray &line : header.split('\n'))
            EXPECT_LE(line.size(), 79) << line.toStdString();  // 78 and the CR
        QByteArray from = headerValue(header, "From");
        ASSERT_TRUE(from.endsWith(" <player@example.org>")) << from.toStdString();
        // 21 is the length of the address part just checked, including the space before it; what
        // is left is the name as it was written.
        from.chop(21);
        if (c.encoded)
            EXPECT_EQ(DecodeEncodedWords(from), c.name);
        else
            EXPECT_EQ(from, "\"Jo \\\"JJ\\\" O\\\\Brien\"");
    }
}

TEST(SmtpMessage, RefusesControlCharactersAndBrokenAddressesBeforeSending)
{
    // Each row spoils one field, and the message tells which. Control characters are reported
    // without repeating the value, while other bad addresses are quoted. The line separator U+2028
    // counts as a line break, and the NUL row passes the length 16 explicitly because the address
    // has 15 characters before it. A line feed at the end of a recipient is refused, not trimmed
    // away like a space.
    const struct {
        QString name, from, to, subject;
        QString error;
    } cases[] = {
        {"Eve\r\nBcc: victim@example.org", "eve@example.org", "s@example.org", "Tazmo score",
         "The sender name contains a line break or another control character"},
        {"Eve\tX", "eve@example.org", "s@example.org", "Tazmo score",
         "The sender name contains a line break or another control character"},
        {QStringLiteral("Eve\u2028X"), "eve@example.org", "s@example.org", "Tazmo score",
         "The sender name contains a line break or another control character"},
        {"Eve", "eve@example.org\r\nRCPT TO:<victim@example.org>", "s@example.org", "Tazmo score",
         "The sender address contains a line break or another control character"},
        {"Eve", QString::fromLatin1("eve@example.org\0", 16), "s@example.org", "Tazmo score",
         "The sender address contains a line break or another control character"},
        {"Eve", "eve@example.org> SIZE=1", "s@example.org", "Tazmo score",
         "The sender address \"eve@example.org> SIZE=1\" is not a valid e-mail address"},
        {"Eve", "eve example@example.org", "s@example.org", "Tazmo score",
         "The sender address \"eve example@example.org\" is not a valid e-mail address"},
        {"Eve", "eve@", "s@example.org", "Tazmo score", "The sender address \"eve@\" is not a valid e-mail address"},
        {"Eve", "ève@example.org", "s@example.org", "Tazmo score",
         "The sender address \"ève@example.org\" is not a valid e-mail address"},
        {"Eve", "eve@example..org", "s@example.org", "Tazmo score",
         "The sender address \"eve@example..org\" is not a valid e-mail address"},
        {"Eve", "eve@example.org", "s@example.org\n", "Tazmo score",
         "The recipient address contains a line break or another control character"},
        {"Eve", "eve@example.org", "s@example.org", "Tazmo\r\nBcc: x@example.org",
         "The subject contains a line break or another control character"},
    };
    for (const auto &c : cases) {
        const TPostMessage message{c.from, c.name, {c.to}, c.subject, {}};
        const auto error = ErrorOf([&] { Checked(message); });
        ASSERT_TRUE(error) << c.from.toStdString();
        EXPECT_EQ(error->Message(), c.error);
        // Code 0 marks an error found locally, with no server reply behind it.
        EXPECT_EQ(error->ReplyCode(), 0);
    }
}

TEST(SmtpMessage, TidiesValidAddresses)
{
    // Spaces around an address are trimmed and blank recipients dropped. A domain with non-ASCII
    // letters is turned into its ASCII form, whereas such letters before the @ are refused, as the
    // "ève" row above shows.
    const TPostMessage checked =
        Checked({"  joe@müller.de ", "Joe", {"", "  ", "scores@example.org "}, "Tazmo score", {}});
    EXPECT_EQ(checked.FromAddress, "joe@xn--mller-kva.de");
    EXPECT_EQ(checked.ToAddress, QStringList({"scores@example.org"}));

    // HeaderComplete() is given unchecked messages here, so it must itself treat a sender of
    // spaces, or a list of nothing but blank recipients, as not filled in.
    EXPECT_TRUE(HeaderComplete(mail()));
    EXPECT_FALSE(HeaderComplete({"  ", "Joe", {"scores@example.org"}, "", {}}));
    EXPECT_FALSE(HeaderComplete({"joe@example.org", "Joe", {"", " "}, "", {}}));
    EXPECT_FALSE(HeaderComplete({"joe@example.org", "Joe", {}, "", {}}));
}

namespace {
// Apart from the attachments this equals mail(body), which lets a test compare the two composed
// mails directly.
TPostMessage withAttachments(const QStringList &body)
{
    TPostMessage message = mail(body);
    message.Attachments = {{"tazmo-game.json", "application/json", "{\"total\":1}"},
                           {"tazmo-game.sig", "application/octet-stream", QByteArray(64, 'S').toBase64()}};
    return message;
}

QByteArray boundaryOf(const QByteArray &header)
{
    const QByteArray type = headerValue(header, "Content-Type");
    // The text searched for is 10 characters long, and the last character dropped is the closing
    // quote. This relies on the boundary being the last parameter of the field.
    const qsizetype at = type.indexOf("boundary=\"");
    return at < 0 ? QByteArray() : type.mid(at + 10).chopped(1);
}
}

TEST(SmtpMessage, TheTextPartHoldsThePlainMailsTextByteForByte)
{
    // The encoding column is that of the whole multipart mail, not of its text part.
    // Quoted-printable text is plain ASCII, so the outer field says 7bit, while the Encoding
    // member still reports what was chosen for the text.
    const struct {
        QStringList body;
        bool eightBitMime;
        QByteArray encoding;
    } cases[] = {
        {{"86503 by : annp", " "}, true, "7bit"},
        {{"86503 by : Zoë", " ", "E-Mail : zoe@example.org,  "}, true, "8bit"},
        {{"86503 by : Zoë", " "}, false, "7bit"},  // the text in quoted-printable
        {{QString(1200, u'x'), ".leading dot", ""}, true, "7bit"},
        {{}, true, "7bit"},
    };
    const QDateTime date = QDateTime::currentDateTime();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body.join('|').left(40).toStdString());
        const TComposedMail plain = Compose(Checked(mail(c.body)), c.eightBitMime, date);
        const TComposedMail mixed = Compose(Checked(withAttachments(c.body)), c.eightBitMime, date);
        EXPECT_EQ(mixed.Encoding, plain.Encoding);
        const QByteArray boundary = boundaryOf(mixed.Header);
        // Quoted-printable output never contains "=_", since an equals sign there is followed by a
        // hex digit or a line end.
        ASSERT_TRUE(boundary.startsWith("=_")) << mixed.Header.toStdString();
        EXPECT_TRUE(headerValue(mixed.Header, "Content-Type").startsWith("multipart/mixed;"));
        EXPECT_EQ(headerValue(mixed.Header, "Content-Transfer-Encoding"), c.encoding);
        for (const QByteArray &line : mixed.Header.split('\n'))
            EXPECT_LE(line.size(), 79) << line.toStdString();

        // The plain mail's own content fields, then its text exactly, then the next delimiter.
        const QByteArray fields = plain.Header.mid(plain.Header.indexOf("Content-Type:")).chopped(2);
        // In MIME the CRLF before a delimiter belongs to the delimiter. The text therefore keeps
        // its own last CRLF and one more follows; with an empty body only the delimiter's CRLF is
        // there.
        const QByteArray firstPart = "--" + boundary + "\r\n" + fields + "\r\n" + plain.Text + "\r\n--" + boundary + "\r\n";
        EXPECT_TRUE(mixed.Text.startsWith(firstPart)) << mixed.Text.left(300).toStdString();
        EXPECT_TRUE(mixed.Text.endsWith("\r\n--" + boundary + "--\r\n"));
        EXPECT_TRUE(CleanLines(mixed.Text));
        // 998 characters and the CR that the split leaves on the line.
        for (const QByteArray &line : mixed.Text.split('\n'))
            EXPECT_LE(line.size(), 999);
    }
}

TEST(SmtpMessage, TheBoundaryIsNewForEveryMailAndInNoPart)
{
    // The first candidate occurs as a delimiter line and the second in the middle of a line; both
    // count as taken. The third is free, and the count of 3 shows that the search stops there.
    const QByteArrayList parts{"a line\r\n--=_tazmo_A\r\n", "x=_tazmo_Bx"};
    const QByteArrayList offered{"=_tazmo_A", "=_tazmo_B", "=_tazmo_C"};
    int asked = 0;
    EXPECT_EQ(BoundaryFor(parts, [&] { return offered.value(asked++); }), "=_tazmo_C");
    EXPECT_EQ(asked, 3);

    const QByteArray first = BoundaryFor(parts), second = BoundaryFor(parts);
    EXPECT_NE(first, second);
    EXPECT_TRUE(QRegularExpression("^=_tazmo_[0-9A-Za-z]{24}$").match(QString::fromLatin1(first)).hasMatch())
        << first.toStdString();
    const QDateTime date = QDateTime::currentDateTime();
    // Both mails have the same content and date, so the boundary cannot be derived from either.
    EXPECT_NE(boundaryOf(Compose(Checked(withAttachments({"x"})), true, date).Header),
              boundaryOf(Compose(Checked(withAttachments({"x"})), true, date).Header));
}

TEST(SmtpMessage, RefusesAttachmentsWhoseNameOrTypeCannotStandInAHeader)
{
    // Each row has one bad value, so the message shows which check refused it. Unlike a sender
    // name, an attachment name with a quote or a non-ASCII letter is refused instead of escaped or
    // encoded, and so is one of 61 characters. The type must be a bare type/subtype pair without
    // parameters.
    const struct {
        QString name;
        QByteArray type;
        QString error;
    } cases[] = {
        {"a\"b.json", "application/json", "The attachment name \"a\"b.json\" cannot be sent"},
        {"x\r\nBcc: v@example.org", "application/json", "The attachment name \"x\r\nBcc: v@example.org\" cannot be sent"},
        {"", "application/json", "The attachment name \"\" cannot be sent"},
        {"spiel-ü.json", "application/json", "The attachment name \"spiel-ü.json\" cannot be sent"},
        {QString(61, u'n'), "application/json", QString("The attachment name \"%1\" cannot be sent").arg(QString(61, u'n'))},
        {"a.json", "application/json; x=1", "The attachment type \"application/json; x=1\" is not a MIME type"},
        {"a.json", "json", "The attachment type \"json\" is not a MIME type"},
        {"a.json", "application/json\r\nBcc: v@example.org",
         "The attachment type \"application/json\r\nBcc: v@example.org\" is not a MIME type"},
    };
    for (const auto &c : cases) {
        TPostMessage message = mail({"x"});
        message.Attachments = {{c.name, c.type, "data"}};
        const auto error = ErrorOf([&] { Checked(message); });
        ASSERT_TRUE(error) << c.name.toStdString();
        EXPECT_EQ(error->Message(), c.error);
    }
}
