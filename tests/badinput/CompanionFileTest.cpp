// A companion file "*.qxf" replaced by every kind of bad input, through the real submission
// window against a real SMTP server on loopback: the window is shown as at the end of a game,
// the player sends the score, and the mail is accepted. A file that reads shows its lines and
// goes once the mail carrying them has been accepted; one that cannot be read is reported and
// stays; one too large to send is named in the memo and stays; whatever is not a plain file is
// passed over by the file list and stays.
#include "BadInput.h"
#include "SendScorePeer.h"
#include "CompanionEncoder.h"
#include "PlayerRecord.h"
#include "ScriptedBoxes.h"
#include "SendScore.h"
#include "SmtpTestServer.h"
#include "TestWindows.h"
#include "UserInfo.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <memory>

namespace {
enum class Taken {
    Read,        // listed and read: its lines are shown and mailed
    Refused,     // listed, but reading fails
    PassedOver,  // not a plain file: the file list leaves it out
    TooLarge,    // listed, but too large to read: the memo says so in one line and it stays
};

struct CompanionCase {
    Bad Kind;
    Taken How;
    QByteArray (*Bytes)();     // the contents, for the kinds that are files
    QStringList (*Shown)();    // the companion lines as the memo shows them, when read
};

void PrintTo(const CompanionCase &c, std::ostream *os)
{
    *os << NameOf(c.Kind);
}

std::string CompanionCaseName(const ::testing::TestParamInfo<CompanionCase> &info)
{
    return NameOf(info.param.Kind);
}

QByteArray NoBytes()
{
    return {};
}

QStringList NoLines()
{
    return {};
}

// The longest line the format carries, numbered so that every line differs.
QByteArray LargeLineText(int number)
{
    return QByteArray::number(number).rightJustified(6, '0') + QByteArray(" result").leftJustified(71, '.');
}

constexpr int LargeLineBytes = 2 + ResultFileFormat::MaxPayloadLength + 2;
constexpr int LargeLineCount = int((TenMegabytes + LargeLineBytes - 1) / LargeLineBytes);

QByteArray LargeCompanionFile()
{
    QByteArray file;
    file.reserve(qsizetype(LargeLineCount) * LargeLineBytes);
    for (int n = 0; n < LargeLineCount; ++n)
        file += EncodeCompanionLine(n % ResultFileFormat::KeyRowCount + 1, LargeLineText(n)) + "\r\n";
    return file;
}

// The binary rows select no key row, so their payload bytes come through as they are: the PNG
// signature's first line gives "NG" and its second line, one byte, an empty text; the ELF
// header's first line gives "LF" and three control characters, shown as replacement marks.
const CompanionCase CompanionCases[] = {
    {Bad::Empty, Taken::Read, NoBytes, NoLines},
    {Bad::Large, Taken::TooLarge, LargeCompanionFile, [] {
         return QStringList{QStringLiteral("The companion file \"Result.qxf\" is too large to send (%1 bytes)")
                                .arg(qint64(LargeLineCount) * LargeLineBytes)};
     }},
    {Bad::PngHead, Taken::Read, PngHead, [] { return QStringList{"NG", ""}; }},
    {Bad::ElfHead, Taken::Read, ElfHead, [] { return QStringList{QStringLiteral("LF\uFFFD\uFFFD\uFFFD")}; }},
    {Bad::Nuls, Taken::Read, [] { return QByteArray(64 * 1024, '\0'); }, NoLines},
    {Bad::Folder, Taken::PassedOver, NoBytes, NoLines},
    {Bad::LinkToFolder, Taken::PassedOver, NoBytes, NoLines},
    {Bad::LinkToProcMem, Taken::Refused, NoBytes, NoLines},
    {Bad::DanglingLink, Taken::PassedOver, NoBytes, NoLines},
    {Bad::LinkIntoMissingFolder, Taken::PassedOver, NoBytes, NoLines},
    {Bad::Fifo, Taken::PassedOver, NoBytes, NoLines},
    // The file list takes a link to a pipe for a file; reading it must not wait for a writer.
    {Bad::LinkToFifo, Taken::Refused, NoBytes, NoLines},
    {Bad::LinkToFile, Taken::Refused, [] { return EncodeCompanionFile({{1, "not for the maker"}}); }, NoLines},
    {Bad::LinkToDevZero, Taken::Refused, NoBytes, NoLines},
};

// The mail's body lines as the server stored them (UTF-8, 8-bit or 7-bit).
QStringList BodyLines(const SmtpTestServer::Message &m)
{
    EXPECT_NE(m.Header("Content-Transfer-Encoding"), "quoted-printable");
    QByteArray body = m.Body();
    EXPECT_TRUE(body.endsWith("\r\n"));
    body.chop(2);
    return QString::fromUtf8(body).split(QStringLiteral("\r\n"));
}

class CompanionFile : public ::testing::TestWithParam<CompanionCase> {
protected:
    void SetUp() override
    {
        server.Start();
        // The window reads its settings when it is made.
        qputenv("TAZMO_SMTP_HOST", "127.0.0.1");
        qputenv("TAZMO_SMTP_PORT", QByteArray::number(server.Port()));
        qputenv("TAZMO_SCORE_MAILBOX", "scores@zelvix.test");
        qputenv("TAZMO_SENDER", "tazmo@zelvix.test");
        qputenv("TAZMO_SMTP_TLS", "off");
        MakeDialogWindows();
        SetEntries(info, {"Ann Example", "annie", "ann@example.org", "-", "-"});
        info.Valid = true;
    }

    void TearDown() override { DeleteDialogWindows(); }

    TempDir dir;
    SmtpTestServer server;
    ScriptedBoxes boxes;
    TUserInfo info;
};

TEST_P(CompanionFile, ShowAndSend)
{
    const CompanionCase &c = GetParam();
    const QString path = dir.File("Result.qxf");
    ASSERT_NO_FATAL_FAILURE(MakeBad(c.Kind, dir, path, c.Bytes()));
    const QString before = StateOf(path);
    const QMap<QString, QString> folderBefore = FolderState(dir);
    std::unique_ptr<FifoWatch> fifo;
    if (const QString pipe = FifoOf(c.Kind, dir, path); !pipe.isEmpty())
        fifo = std::make_unique<FifoWatch>(pipe);

    QStringList memo, memoLines;
    QString whileOpen, status;
    boxes.AllowErrors = true;
    const HangWatch watch("a showing beside a bad companion file", 60);
    boxes.QueueModal([&](QDialog &window) {
        auto &w = static_cast<TfrmSendScore &>(window);
        memo = Peer(w).Memo1()->toPlainText().split(u'\n');
        memoLines = w.MemoLines();
        whileOpen = StateOf(path);
        status = w.findChild<QStatusBar *>()->currentMessage();
        QTest::mouseClick(Peer(w).btnSendScore(), Qt::LeftButton);
    });
    EXPECT_EQ(frmSendScore->Offer(1234, info, dir.Path()), TModalResult::Ok) << "the mail was accepted";

    QStringList expectedMemo{"1234 by : annie", " "};
    if (c.How != Taken::PassedOver)
        expectedMemo << "E-Mail : ann@example.org,  Phone : -,  Address : -" << " ";
    expectedMemo += c.Shown();
    EXPECT_TRUE(SameLines(memo, expectedMemo));
    // A file that cannot be taken is named with its reason; the connection is fine.
    EXPECT_EQ(boxes.Messages(), QStringList());
    EXPECT_EQ(boxes.Errors(), c.How == Taken::Refused
                                  ? QStringList{"The companion file " + path + " cannot be sent: it is a symbolic link, not a file."}
                                  : QStringList());
    EXPECT_EQ(status, "Connected");
    EXPECT_EQ(whileOpen, before) << "nothing is removed before the mail has gone";

    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_TRUE(SameLines(BodyLines(mails[0]), memoLines)) << "the mail carries what the memo shows";

    if (fifo) {
        EXPECT_FALSE(fifo->OpenedByTheProgram())
            << "the program opened the FIFO for reading and would wait for a writer forever";
    }
    // A file whose lines were mailed is gone; anything else is left as it was.
    QMap<QString, QString> expected = folderBefore;
    if (c.How == Taken::Read)
        expected.remove("Result.qxf");
    // The mail went out through the outbox, which it left empty once the relay took it.
    if (!expected.contains("outbox"))
        expected.insert("outbox", "folder holding ");
    EXPECT_EQ(Described(FolderState(dir)), Described(expected));
}

INSTANTIATE_TEST_SUITE_P(BadInput, CompanionFile, ::testing::ValuesIn(CompanionCases), CompanionCaseName);
}
