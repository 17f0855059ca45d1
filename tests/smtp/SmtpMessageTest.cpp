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
TPostMessage mail(const QStringList &body = {}, const QString &name = QStringLiteral("Zoe"))
{
    return {QStringLiteral("player@example.org"), name, {QStringLiteral("scores@example.org")},
            QStringLiteral("Tazmo score"), body};
}

QByteArray headerValue(const QByteArray &header, const QByteArray &name)
{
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
    parser.Feed("250-mail.example.org\r\n250-SIZE 100");
    EXPECT_FALSE(parser.Take());
    parser.Feed("0\r\n250 8BITMIME\r\n354\r\n");
    const auto ehlo = parser.Take();
    ASSERT_TRUE(ehlo);
    EXPECT_EQ(ehlo->Code, 250);
    EXPECT_EQ(ehlo->Lines, QStringList({"mail.example.org", "SIZE 1000", "8BITMIME"}));
    const auto bare = parser.Take();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->Code, 354);
    EXPECT_EQ(bare->Text(), QString());
    EXPECT_FALSE(parser.Take());
    EXPECT_FALSE(parser.HasPendingBytes());
}

TEST(SmtpReplyParser, RefusesMalformedReplies)
{
    for (const QByteArray &bad : {QByteArray("hello\r\n"), QByteArray("25\r\n"), QByteArray("250x\r\n"),
                                  QByteArray("150 too low\r\n"), QByteArray("250-a\r\n251 b\r\n"),
                                  QByteArray(70 * 1024, 'x')}) {
        TSmtpReplyParser parser;
        parser.Feed(bad);
        EXPECT_TRUE(ErrorOf([&] { parser.Take(); })) << bad.left(20).toStdString();
    }
}

TEST(SmtpMessage, EveryLineEndGoesOutAsCrLfAndLeadingDotsAreDoubled)
{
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
    EXPECT_EQ(QuotedPrintableLine("Zoë = 1 "), "Zo=C3=AB =3D 1=20");
}

TEST(SmtpMessage, HeaderFieldsFollowRfc5322AndMime)
{
    const QDateTime date(QDate(2024, 3, 9), QTime(7, 5, 3), QTimeZone(-(4 * 3600 + 30 * 60)));
    TPostMessage message = mail({"x"});
    message.ToAddress = QStringList{"a@example.org", "b@example.org"};
    const QByteArray header = Compose(Checked(message), true, date).Header;

    EXPECT_TRUE(header.endsWith("\r\n\r\n"));
    EXPECT_TRUE(CleanLines(header));
    EXPECT_EQ(headerValue(header, "Date"), "Sat, 09 Mar 2024 07:05:03 -0430");
    EXPECT_EQ(headerValue(header, "From"), "\"Zoe\" <player@example.org>");
    EXPECT_EQ(headerValue(header, "To"), "a@example.org, b@example.org");
    EXPECT_EQ(headerValue(header, "Subject"), "Tazmo score");
    EXPECT_TRUE(QRegularExpression("^<[0-9a-f-]{36}@example\\.org>$")
                    .match(QString::fromLatin1(headerValue(header, "Message-ID"))).hasMatch());
    EXPECT_EQ(headerValue(header, "MIME-Version"), "1.0");
    EXPECT_EQ(headerValue(header, "Content-Type"), "text/plain; charset=UTF-8");
}

TEST(SmtpMessage, SenderNamesAreQuotedOrEncodedAndFolded)
{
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
        const QByteArray header = Compose(Checked(mail({}, c.name)), true, QDateTime::currentDateTime()).Header;
        for (const QByteArray &line : header.split('\n'))
            EXPECT_LE(line.size(), 79) << line.toStdString();  // 78 and the CR
        QByteArray from = headerValue(header, "From");
        ASSERT_TRUE(from.endsWith(" <player@example.org>")) << from.toStdString();
        from.chop(21);
        if (c.encoded)
            EXPECT_EQ(DecodeEncodedWords(from), c.name);
        else
            EXPECT_EQ(from, "\"Jo \\\"JJ\\\" O\\\\Brien\"");
    }
}

TEST(SmtpMessage, RefusesControlCharactersAndBrokenAddressesBeforeSending)
{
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
        EXPECT_EQ(error->ReplyCode(), 0);
    }
}

TEST(SmtpMessage, TidiesValidAddresses)
{
    const TPostMessage checked =
        Checked({"  joe@müller.de ", "Joe", {"", "  ", "scores@example.org "}, "Tazmo score", {}});
    EXPECT_EQ(checked.FromAddress, "joe@xn--mller-kva.de");
    EXPECT_EQ(checked.ToAddress, QStringList({"scores@example.org"}));

    EXPECT_TRUE(HeaderComplete(mail()));
    EXPECT_FALSE(HeaderComplete({"  ", "Joe", {"scores@example.org"}, "", {}}));
    EXPECT_FALSE(HeaderComplete({"joe@example.org", "Joe", {"", " "}, "", {}}));
    EXPECT_FALSE(HeaderComplete({"joe@example.org", "Joe", {}, "", {}}));
}
