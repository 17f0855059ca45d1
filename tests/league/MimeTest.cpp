// The league's MIME reader on mails as transports and hostile senders shape them.
#include "LeagueMails.h"
#include "MailWriter.h"
#include "Mime.h"
#include "ScoreMail.h"
#include "QtPrinters.h"
#include "TestNames.h"

#include <functional>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {
// Holds what transports tend to spoil: a two-byte UTF-8 character, a line of a single blank, and a
// line starting with a dot, which SMTP doubles on the wire.
const QByteArray Text = "86503 by : ann\xC3\xAB\r\n \r\nAnn Player, ann@example.org\r\n.a line with a dot\r\n";
// Its one line runs past 300 characters, more than the 76 quoted-printable allows, so that
// encoding has to break it with soft line ends that must vanish again.
const QByteArray Json = "{\"format\":1,\"nickname\":\"ann\xC3\xAB\",\"clicks\":[" + QByteArray(300, '1') + "]}";
// 64 bytes make 88 base64 characters ending in "==", and quoted-printable has to escape those
// equals signs. There is no line end inside, so the expected value is the same for every
// transport.
const QByteArray Sig = QByteArray(64, '\x07').toBase64();

struct TRoundTrip {
    const char *Name;
    TTransfer Transfer;
    bool LfOnly;
    bool Fold;
};

class MimeRoundTrip : public ::testing::TestWithParam<TRoundTrip> {};

// What the part holds after the transport: line ends are the transport's unless base64 kept them.
QByteArray afterTransport(QByteArray content, const TRoundTrip &c)
{
    // The parameter is a copy, so the shared constants keep their CR LF. Text has four of them and
    // comes back four bytes shorter after a bare LF transport.
    if (c.LfOnly && c.Transfer != TTransfer::Base64)
        content.replace("\r\n", "\n");
    return content;
}

TEST_P(MimeRoundTrip, ThreePartsComeBackByteForByte)
{
    const TRoundTrip c = GetParam();
    TMailWriter writer;
    writer.Header.MessageId = "<game-1@example.org>";
    writer.Header.Fold = c.Fold;
    writer.LfOnly = c.LfOnly;
    writer.Parts = {{"text/plain; charset=UTF-8", {}, c.Transfer, Text},
                    {"application/json", "tazmo-game.json", c.Transfer, Json},
                    {"application/octet-stream", "tazmo-game.sig", c.Transfer, Sig}};
    QString error;
    const auto mail = Mime::Parse(writer.Write(), error);
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(mail) << error.toStdString();
    EXPECT_EQ(mail->ContentType(), "multipart/mixed");
    EXPECT_EQ(mail->Field("message-id"), "<game-1@example.org>");
    EXPECT_EQ(mail->Field("subject"), "Tazmo score");
    ASSERT_EQ(mail->Parts.size(), 3u);
    EXPECT_EQ(mail->Parts[0].ContentType(), "text/plain");
    EXPECT_EQ(mail->Parts[0].TypeParameter("charset"), "UTF-8");
    EXPECT_EQ(mail->Parts[1].FileName(), "tazmo-game.json");
    EXPECT_EQ(mail->Parts[2].FileName(), "tazmo-game.sig");
    // Text ends in a line end of its own. It must survive although the line end right before a
    // boundary line belongs to the boundary and is cut off.
    EXPECT_EQ(mail->Parts[0].Decoded(error), afterTransport(Text, c));
    EXPECT_EQ(mail->Parts[1].Decoded(error), afterTransport(Json, c));
    EXPECT_EQ(mail->Parts[2].Decoded(error), Sig);
    // Text() applies the charset on top of the transfer decoding: the bytes C3 AB become the
    // single character U+00EB.
    EXPECT_TRUE(mail->Parts[0].Text(error)->startsWith(u"86503 by : ann\u00EB"));
}

// The base64 case with bare LF is the one where the mail's line ends and the content's differ: the
// content must keep its CR LF. The names hold blanks and dashes, which GoogleTest does not take in
// a test name, hence TestNameOf.
INSTANTIATE_TEST_SUITE_P(Transports, MimeRoundTrip,
                         ::testing::Values(TRoundTrip{"7bit CR LF", TTransfer::SevenBit, false, false},
                                           TRoundTrip{"8bit bare LF folded", TTransfer::EightBit, true, true},
                                           TRoundTrip{"base64 CR LF folded", TTransfer::Base64, false, true},
                                           TRoundTrip{"base64 bare LF", TTransfer::Base64, true, false},
                                           TRoundTrip{"quoted-printable CR LF", TTransfer::QuotedPrintable, false, false},
                                           TRoundTrip{"quoted-printable bare LF folded", TTransfer::QuotedPrintable, true, true}),
                         [](const auto &info) { return TestNameOf(info.param.Name); });

struct TDamaged {
    const char *Name;
    QByteArray Mail;
    // A part of the expected error, so the wording around it is free to change.
    const char *Reason;
};

class MimeDamaged : public ::testing::TestWithParam<TDamaged> {};

TEST_P(MimeDamaged, IsRefusedWithItsReason)
{
    QString error;
    EXPECT_FALSE(Mime::Parse(GetParam().Mail, error));
    EXPECT_TRUE(error.contains(QLatin1String(GetParam().Reason))) << error.toStdString();
}

// Builds the mail from the inside out: nested(2) is a text part inside boundary b0, inside
// boundary b1. A depth of 0 gives a plain text mail.
QByteArray nested(int depth)
{
    QByteArray mail = "Content-Type: text/plain\r\n\r\ninner\r\n";
    for (int i = 0; i < depth; ++i) {
        // Every level gets a boundary of its own; with a shared one, an inner closing line would
        // end the outer multipart too.
        const QByteArray b = "b" + QByteArray::number(i);
        mail = "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n" + mail + "\r\n--" + b + "--\r\n";
    }
    // The outermost Content-Type line comes first in the mail, so the Subject put before it joins
    // the same header section.
    return "Subject: deep\r\n" + mail;
}

QByteArray manyParts(int parts)
{
    QByteArray mail = "Subject: many\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n";
    // A part may start with the empty line, having no header at all, while a whole mail without a
    // header is refused.
    for (int i = 0; i < parts; ++i)
        mail += "--x\r\n\r\npart\r\n";
    return mail + "--x--\r\n";
}

// Damage anywhere refuses the whole mail: in the cut one the first part is complete, with a
// readable score line, and still nothing is returned. A folded first line has no field before it
// to continue, and "--xy--" only begins like the boundary x, so that mail counts as never closed.
INSTANTIATE_TEST_SUITE_P(
    Mails, MimeDamaged,
    ::testing::Values(
        TDamaged{"no header at all", "\r\njust a body\r\n", "no header"},
        TDamaged{"a header line without a colon", "Subject: x\r\nthis is not a field\r\n\r\nbody", "without a field name"},
        TDamaged{"a folded first line", " folded: x\r\nSubject: y\r\n\r\n", "folded line"},
        TDamaged{"multipart without a boundary", "Content-Type: multipart/mixed\r\n\r\n--x\r\n\r\na\r\n--x--\r\n", "usable boundary"},
        TDamaged{"boundary never comes", "Content-Type: multipart/mixed; boundary=x\r\n\r\nno parts here\r\n", "without its boundary"},
        TDamaged{"cut before the closing boundary",
                 "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n\r\n86503 by : ann\r\n--x\r\nContent-Type: application/json\r\n\r\n{\"for",
                 "closing boundary"},
        TDamaged{"a longer boundary is not the boundary",
                 "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n\r\na\r\n--xy--\r\n", "closing boundary"},
        TDamaged{"nested too deep", nested(6), "nested deeper"},
        TDamaged{"too many parts", manyParts(200), "body parts"},
        TDamaged{"a header of a megabyte", "Subject: " + QByteArray(1024 * 1024, 'a') + "\r\n\r\nbody", "header section"}),
    [](const auto &info) { return TestNameOf(info.param.Name); });

TEST(Mime, BoundaryWithPaddingPreambleAndEpilogue)
{
    // The boundary is quoted because it holds a blank. Blanks or a tab after it on its line are
    // ignored, and the text before the first and after the closing boundary line is no part.
    const QByteArray mail = "Content-Type: multipart/mixed;\r\n boundary=\"b b\"\r\n\r\npreamble\r\n--b b  \r\n"
                            "Content-Type: text/plain\r\n\r\nfirst\r\n--b b\t\r\n\r\nsecond\r\n--b b--  \r\nepilogue\r\n";
    QString error;
    const auto parsed = Mime::Parse(mail, error);
    ASSERT_TRUE(parsed) << error.toStdString();
    ASSERT_EQ(parsed->Parts.size(), 2u);
    // Without a line end: the one before "--b b" belongs to the boundary line.
    EXPECT_EQ(parsed->Parts[0].Body, "first");
    EXPECT_EQ(parsed->Parts[1].Body, "second");
}

TEST(Mime, MboxFromLineAndFieldCase)
{
    QString error;
    // The leading "From " line is a mailbox separator, not a field, and has to be passed over.
    // Field() finds a name written in any letter case by its lower-case form and drops the blanks
    // around the value.
    const auto parsed = Mime::Parse("From ann@example.org Tue Dec 15 09:12:44 2026\nMESSAGE-id: <a@b>\nsubject:  x \n\nbody\n", error);
    ASSERT_TRUE(parsed) << error.toStdString();
    EXPECT_EQ(parsed->Field("message-id"), "<a@b>");
    EXPECT_EQ(parsed->Field("subject"), "x");
    // No boundary follows here, so the body keeps its last line end.
    EXPECT_EQ(parsed->Body, "body\n");
}

TEST(Mime, ParametersAndEncodedWords)
{
    EXPECT_EQ(Mime::Parameter("attachment; filename=\"a \\\"b\\\".json\"", "filename"), "a \"b\".json");
    // An unquoted value ends before the blank and the semicolon.
    EXPECT_EQ(Mime::Parameter("attachment; FILENAME=plain.sig ; size=3", "filename"), "plain.sig");
    // The extended form puts charset and language before the value, parted by apostrophes; %2D is
    // the dash.
    EXPECT_EQ(Mime::Parameter("attachment; filename*=UTF-8''tazmo%2Dgame.json", "filename"), "tazmo-game.json");
    EXPECT_EQ(Mime::Parameter("attachment; filename*0=\"tazmo-\"; filename*1=game.sig", "filename"), "tazmo-game.sig");
    EXPECT_EQ(Mime::Parameter("text/plain", "charset"), "");
    // The blank between two neighbouring encoded words is dropped, so the one before "Player"
    // comes from the underscore, which stands for a blank in the q encoding. The blank before the
    // address follows plain text rules and stays.
    EXPECT_EQ(Mime::DecodeWords("=?UTF-8?B?QW5uw6s=?= =?utf-8?q?_Player?= <ann@example.org>"), u"Ann\u00EB Player <ann@example.org>");
    EXPECT_EQ(Mime::DecodeWords("=?iso-8859-1?Q?Zo=EB?="), u"Zo\u00EB");
    // An encoded word that is never closed stays as it was written.
    EXPECT_EQ(Mime::DecodeWords("not =?encoded"), "not =?encoded");
}

// Each charset as its bytes mean, whatever the letter case; a name nobody knows reads as UTF-8.
TEST(Mime, Charsets)
{
    // Byte 81 has no character in Windows-1252 and comes out as U+0081 instead of being lost. The
    // second Shift_JIS byte, 5E, would be "^" in ASCII, so the two bytes must be read together.
    const struct {
        QByteArray Charset, Bytes;
        QString Text;
    } cases[] = {
        {"UTF-8", "Zo\xC3\xAB", u"Zo\u00EB"_s},
        {"iso-8859-1", "Zo\xEB", u"Zo\u00EB"_s},
        {"Windows-1252", "\x80\x81\x9F", u"\u20AC\u0081\u0178"_s},
        {"ISO-8859-15", "\xA4", u"\u20AC"_s},
        {"koi8-r", "\xF0\xD2\xC9", u"\u041F\u0440\u0438"_s},
        {"Shift_JIS", "\x83\x5E", u"\u30BF"_s},
        {"x-no-such-charset", "Zo\xC3\xAB", u"Zo\u00EB"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Mime::DecodeCharset(c.Bytes, c.Charset), c.Text) << c.Charset.toStdString();
    // The base64 text holds the same bytes F0 D2 C9 as the koi8-r case above, here reached through
    // an encoded word.
    EXPECT_EQ(Mime::DecodeWords("=?KOI8-R?B?8NLJ?="), u"\u041F\u0440\u0438");
}

TEST(Mime, TransferDecodings)
{
    // "=3D" becomes "=", an "=" at a line's end joins it to the next with CR LF or bare LF, and
    // the blanks after "c" go. "=ZZ" and the cut-off "=4" are no hex pairs and stay as they are.
    EXPECT_EQ(Mime::DecodeQuotedPrintable("a=3Db=\r\nc  \r\nd=\nx=ZZ=4"), "a=bc\r\ndx=ZZ=4");
    // Line ends inside the base64 text are skipped even in the middle of a group of four, while a
    // foreign character such as "!" fails the whole text.
    EXPECT_EQ(Mime::DecodeBase64("QU\r\nJD\n"), "ABC");
    EXPECT_FALSE(Mime::DecodeBase64("QUJD!"));
    TMimePart part;
    part.Fields = {{"content-transfer-encoding", " x-uuencode"}};
    QString error;
    EXPECT_FALSE(part.Decoded(error));
    // The error names the encoding it does not know.
    EXPECT_TRUE(error.contains(QLatin1String("x-uuencode")));
    part.Fields = {{"content-transfer-encoding", "BASE64"}};
    // The star is outside the base64 alphabet.
    part.Body = "not*base64";
    EXPECT_FALSE(part.Decoded(error));
}

// Ten megabytes of lines that all start like the boundary: refused, not a hang (the test's
// time limit would catch one).
TEST(Mime, HostileBoundariesAreRefused)
{
    QByteArray mail = "Content-Type: multipart/mixed; boundary=x\r\n\r\n";
    mail.reserve(10 * 1024 * 1024 + 100);
    // Six bytes a line make about 1.75 million candidate lines, none of them the boundary x.
    while (mail.size() < 10 * 1024 * 1024)
        mail += "--xy\r\n";
    QString error;
    EXPECT_FALSE(Mime::Parse(mail, error));
    EXPECT_TRUE(error.contains(QLatin1String("without its boundary"))) << error.toStdString();
}

// Every hostile mail costs work in proportion to its size: the reader counts the bytes it looks
// at, and a reader that went back over a value for each "=?" in it would count the square of its
// length. A mail over a header limit is refused having looked at little more than the limit,
// however large the rest of it. Refused or not, the mail is named by its own Message-ID.
struct THostile {
    const char *Name;
    // A function, so that mails of several megabytes are built when their test runs and not when
    // the cases are registered.
    std::function<QByteArray()> Mail;
    TScoreMail::TKind Kind;
    const char *Reason;  // part of the refusal; empty for a mail that is read
    qint64 MostLookedAt = 0;  // bytes; when 0, 64 for each byte of the mail
};

QByteArray messageIdOf(const QByteArray &mail)
{
    // 13 is the length of the searched text with its leading line feed. The field must therefore
    // not be the mail's first line, must be spelled exactly so and must end in CR LF.
    const qsizetype at = mail.indexOf("\nMessage-ID: ") + 13;
    return mail.mid(at, mail.indexOf('\r', at) - at);
}

class MimeHostile : public ::testing::TestWithParam<THostile> {};

QByteArray threeParts(const QByteArray &subject)
{
    return HostileMail::WithSubject(HostileMail::LargeRecord(300), subject);
}

TEST_P(MimeHostile, IsReadOrRefusedWithItsReasonInLinearWork)
{
    const THostile &c = GetParam();
    const QByteArray mail = c.Mail();
    // The counter runs on from test to test, so just the difference belongs to this mail.
    const qint64 before = Mime::ScanSteps();
    const TScoreMail read = TScoreMail::Read(mail);
    const qint64 steps = Mime::ScanSteps() - before;
    EXPECT_EQ(int(read.Kind), int(c.Kind)) << read.Reason.toStdString();
    if (*c.Reason)
        EXPECT_TRUE(read.Reason.contains(QLatin1String(c.Reason))) << read.Reason.toStdString();
    else
        EXPECT_TRUE(read.Reason.isEmpty()) << read.Reason.toStdString();
    // For a subject of 122880 bytes the default allows some 7.9 million bytes, while the square of
    // its length would be about 15 thousand million.
    EXPECT_LE(steps, c.MostLookedAt ? c.MostLookedAt : 64 * mail.size()) << "bytes looked at for a mail of " << mail.size();
    EXPECT_EQ(read.MessageId, messageIdOf(mail));
}

// Several limits are tried from both sides: 64 and 65 parts, 3 and 5 MB decoded. A name of 60 kB
// stays under the 131072 bytes for one header section, but the ninth brings the sum to 552960,
// over the 524288 for all together. At 5 kB, 38 names come to 194560 bytes and pass both limits.
INSTANTIATE_TEST_SUITE_P(
    Mails, MimeHostile,
    ::testing::Values(
        THostile{"a 245 kB never-closed encoded word in the Subject",
                 [] { return threeParts(HostileMail::NeverClosedWords(245 * 1024)); }, TScoreMail::TKind::Refused,
                 "damaged mail: a header section over 131072 bytes", 256 * 1024},
        THostile{"a 120 kB never-closed encoded word in the Subject",
                 [] { return threeParts(HostileMail::NeverClosedWords(120 * 1024)); }, TScoreMail::TKind::Signed, ""},
        THostile{"never-closed encoded words of 120 kB as 38 parts' file names",
                 [] { return HostileMail::NamedParts(38, HostileMail::NeverClosedWords(120 * 1024)); },
                 TScoreMail::TKind::Refused, "damaged mail: a header section over 131072 bytes", 512 * 1024},
        THostile{"never-closed encoded words of 5 kB as 38 parts' file names",
                 [] { return HostileMail::NamedParts(38, HostileMail::NeverClosedWords(5 * 1024)); },
                 TScoreMail::TKind::TextOnly, ""},
        THostile{"never-closed encoded words of 60 kB as 10 parts' file names",
                 [] { return HostileMail::NamedParts(10, HostileMail::NeverClosedWords(60 * 1024)); },
                 TScoreMail::TKind::Refused, "damaged mail: header sections over 524288 bytes in all", 3 * 512 * 1024},
        THostile{"65 parts", [] { return HostileMail::ManyParts(65); }, TScoreMail::TKind::Refused,
                 "damaged mail: more than 64 body parts"},
        THostile{"64 parts", [] { return HostileMail::ManyParts(64); }, TScoreMail::TKind::TextOnly, ""},
        THostile{"nested 5 deep", [] { return HostileMail::Nested(5); }, TScoreMail::TKind::Refused,
                 "damaged mail: multiparts nested deeper than 4"},
        THostile{"a record that decodes to 5 MB", [] { return HostileMail::LargeRecord(5 * 1024 * 1024); },
                 TScoreMail::TKind::Refused, "damaged mail: decoded parts over 4194304 bytes"},
        THostile{"a record that decodes to 3 MB", [] { return HostileMail::LargeRecord(3 * 1024 * 1024); },
                 TScoreMail::TKind::Signed, ""}),
    [](const auto &info) { return TestNameOf(info.param.Name); });

TEST(Mime, EncodedWordsAmongNeverClosedOnesInLinearWork)
{
    const QByteArray words = HostileMail::NeverClosedWords(245 * 1024);
    const qint64 before = Mime::ScanSteps();
    EXPECT_EQ(Mime::DecodeWords(words), QString::fromLatin1(words));
    // The two real words stand behind all the unclosed ones and must still be found. The blank
    // before the first stays, the one between them goes.
    const QByteArray mixed = words + " =?UTF-8?B?QW5uw6s=?= =?utf-8?q?_Zo=C3=AB?=";
    EXPECT_EQ(Mime::DecodeWords(mixed), QString::fromLatin1(words) + QString::fromUtf16(u" Ann\u00EB Zo\u00EB"));
    // Covers both calls above, at four looks for each byte they were given.
    EXPECT_LE(Mime::ScanSteps() - before, 4 * (words.size() + mixed.size()));
    // Parameters continued in many pieces are joined in one pass as well.
    QByteArray pieces = "attachment";
    // The 20000 pieces use the numbers 0 to 149 over and over. The expected hundred letters mean
    // that the pieces 0 to 99 are joined, each number once, and that repeats and higher numbers
    // add nothing.
    for (int i = 0; i < 20000; ++i)
        pieces += "; filename*" + QByteArray::number(i % 150) + "=x";
    EXPECT_EQ(Mime::Parameter(pieces, "filename"), QByteArray(100, 'x'));
}
}
