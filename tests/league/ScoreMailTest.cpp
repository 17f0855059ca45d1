// What the league makes of a mail before any record is read: a signed score mail, an old
// text-only one, or a refusal with its reason.
#include "MailWriter.h"
#include "QtPrinters.h"
#include "ScoreMail.h"
#include "TestNames.h"

#include <gtest/gtest.h>

namespace {
const QByteArray RecordJson = "{\"format\":1}";
// Sixty-four bytes is the length of an Ed25519 signature. No key made these, so a mail that reads
// as Signed here has the right parts and length, not a signature anyone has verified.
const QByteArray RawSig(64, '\x5a');

// The first line is where the expected 86503 and "annp" in ReadsAsItsKind come from; change them
// together.
TWrittenPart text(const QByteArray &content = "86503 by : annp\r\n \r\ndetails\r\n")
{
    return {"text/plain; charset=UTF-8", {}, TTransfer::QuotedPrintable, content};
}
TWrittenPart record(TTransfer transfer = TTransfer::Base64)
{
    return {"application/json", "tazmo-game.json", transfer, RecordJson};
}
// By default the content is base64 text that the mail then encodes once more, while
// signature(RawSig) carries the raw bytes. Both forms must end as the same 64 bytes in
// mail.Signature.
TWrittenPart signature(const QByteArray &content = RawSig.toBase64())
{
    return {"application/octet-stream", "tazmo-game.sig", TTransfer::Base64, content};
}

struct TCase {
    const char *Name;
    std::vector<TWrittenPart> Parts;
    TScoreMail::TKind Kind;
    const char *Reason;  // for a refusal
};

class ScoreMailKinds : public ::testing::TestWithParam<TCase> {};

TEST_P(ScoreMailKinds, ReadsAsItsKind)
{
    TMailWriter writer;
    writer.Header.MessageId = "<m1@example.org>";
    writer.Header.Subject = "=?UTF-8?Q?Tazmo_score_=C3=AB?=";
    writer.Parts = GetParam().Parts;
    const TScoreMail mail = TScoreMail::Read(writer.Write());
    EXPECT_EQ(int(mail.Kind), int(GetParam().Kind)) << mail.Reason.toStdString();
    // Reason is matched as a fragment, so the wording around it may change without breaking a row.
    EXPECT_TRUE(mail.Reason.contains(QLatin1String(GetParam().Reason))) << mail.Reason.toStdString();
    // The id, subject and sender are expected for refused mails too. From is not set above, so its
    // value is the writer's default.
    EXPECT_EQ(mail.MessageId, "<m1@example.org>");
    EXPECT_EQ(mail.Subject, u"Tazmo score \u00EB");
    EXPECT_EQ(mail.From, "Ann Player <ann@example.org>");
    if (mail.Kind == TScoreMail::TKind::Signed) {
        EXPECT_EQ(mail.Json, RecordJson);
        EXPECT_EQ(mail.Signature, RawSig);
    }
    // A refusal may still have found a score line, as when only the signature is missing; if it
    // did, the values must be right. The letter has no such line.
    if (mail.Kind != TScoreMail::TKind::Refused || mail.TextTotal) {
        EXPECT_EQ(mail.TextTotal, 86503);
        EXPECT_EQ(mail.TextNickname, "annp");
    }
}

// A second plain text part leaves the mail TextOnly. The HTML row holds a well-formed score line
// and is still refused, because it is not in a text/plain part. GoogleTest wants names of letters,
// digits and underscores, hence TestNameOf for these spaced ones.
INSTANTIATE_TEST_SUITE_P(
    Mails, ScoreMailKinds,
    ::testing::Values(
        TCase{"signed", {text(), record(), signature()}, TScoreMail::TKind::Signed, ""},
        TCase{"signed with a raw signature and a 7bit record",
              {text(), record(TTransfer::SevenBit), signature(RawSig)}, TScoreMail::TKind::Signed, ""},
        TCase{"text only", {text()}, TScoreMail::TKind::TextOnly, ""},
        TCase{"a multipart with the text alone", {text(), {"text/plain", {}, TTransfer::SevenBit, "PS"}},
              TScoreMail::TKind::TextOnly, ""},
        TCase{"a record without its signature", {text(), record()}, TScoreMail::TKind::Refused, "without its signature"},
        TCase{"a signature without its record", {text(), signature()}, TScoreMail::TKind::Refused, "without its record"},
        TCase{"a signature of the wrong length", {text(), record(), signature("c2hvcnQ=")}, TScoreMail::TKind::Refused,
              "not an Ed25519 signature"},
        TCase{"a letter, not a score", {text("Dear maker,\r\nI love the game.\r\n")}, TScoreMail::TKind::Refused,
              "not a score mail"},
        TCase{"an HTML mail", {{"text/html", {}, TTransfer::SevenBit, "<p>86503 by : annp</p>"}}, TScoreMail::TKind::Refused,
              "not a score mail"}),
    [](const auto &info) { return TestNameOf(info.param.Name); });

TEST(ScoreMail, BrokenTransferEncodingIsDamage)
{
    TMailWriter writer;
    writer.Parts = {text(), record(), signature()};
    QByteArray mail = writer.Write();
    const qsizetype json = mail.indexOf(RecordJson.toBase64());
    // indexOf gives -1 when the encoded record is not found; stopping here keeps the next write
    // from hitting some other byte.
    ASSERT_GT(json, 0);
    // An asterisk is outside the base64 alphabet, and overwriting one character leaves the mail's
    // length and structure as they were.
    mail[json + 2] = '*';
    const TScoreMail read = TScoreMail::Read(mail);
    EXPECT_EQ(read.Kind, TScoreMail::TKind::Refused);
    EXPECT_TRUE(read.Reason.startsWith(QLatin1String("damaged mail: "))) << read.Reason.toStdString();
}

TEST(ScoreMail, ScoreLines)
{
    int32_t total = 0;
    QString nick;
    // Negative totals are accepted, and the nickname comes back as written, markup included, with
    // no escaping done here.
    EXPECT_TRUE(TScoreMail::ParseScoreLine("-1200 by : <script>", total, nick));
    EXPECT_EQ(total, -1200);
    EXPECT_EQ(nick, "<script>");
    EXPECT_TRUE(TScoreMail::ParseScoreLine("5 by : ", total, nick));
    EXPECT_EQ(nick, "");
    EXPECT_FALSE(TScoreMail::ParseScoreLine("5 by annp", total, nick));
    // This total is above 2147483647, the largest int32_t, and must be refused, not wrapped. The
    // line after it shows that nothing may stand before the number.
    EXPECT_FALSE(TScoreMail::ParseScoreLine("99999999999 by : x", total, nick));
    EXPECT_FALSE(TScoreMail::ParseScoreLine("Re: 5 by : x", total, nick));
}

TEST(ScoreMail, HeaderOnlyOfAHugeMail)
{
    QByteArray head = "Subject: big\r\nMessage-ID: <big@example.org>\r\nFrom: =?UTF-8?B?QW5uw6s=?= <a@b>\r\n\r\n";
    // The body alone is longer than the 65536 bytes passed on below, so the slice ends inside the
    // body and the header is whole.
    head += QByteArray(70000, 'x');
    const TScoreMail mail = TScoreMail::ReadHeaderOnly(head.left(64 * 1024));
    EXPECT_EQ(mail.MessageId, "<big@example.org>");
    EXPECT_EQ(mail.From, u"Ann\u00EB <a@b>");
    // A header cut in the middle of a field keeps the whole fields before it.
    const TScoreMail cut = TScoreMail::ReadHeaderOnly("Subject: big\r\nMessage-ID: <b");
    EXPECT_EQ(cut.Subject, "big");
    EXPECT_TRUE(cut.MessageId.isEmpty());
}
}
