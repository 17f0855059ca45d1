// The outbox's files: what counts as a waiting mail, how files are named, and the component's
// sending of a mail in wire form against the loopback server.
#include "NMSMTP.h"
#include "Outbox.h"
#include "QtPrinters.h"
#include "SmtpTestServer.h"
#include "TempDir.h"
#include "TestNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <gtest/gtest.h>

namespace {
const QByteArray Header = "Date: Mon, 03 Feb 2025 10:00:00 +0100\r\n"
                          "From: \"Ann Example\" <ann@example.org>\r\n"
                          "To: scores@zelvix.test\r\n"
                          "Subject: Tazmo score\r\n"
                          "Message-ID: <1234@example.org>\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=UTF-8\r\n"
                          "Content-Transfer-Encoding: 7bit\r\n"
                          "\r\n";
const QByteArray Body = "1552 by : annie\r\n \r\n..dotted\r\n";
const QByteArray Whole = Header + Body + ".\r\n";

TEST(OutboxFile, AWholeMailInWireFormIsAWaitingMail)
{
    const auto mail = TOutbox::Parse(Whole);
    ASSERT_TRUE(mail.has_value());
    EXPECT_EQ(mail->MailFrom, "ann@example.org");
    EXPECT_EQ(mail->Recipients, QStringList{"scores@zelvix.test"});
    EXPECT_EQ(mail->Data, Whole);
}

TEST(OutboxFile, FoldedHeadersAndSeveralRecipientsAreRead)
{
    QByteArray data = Whole;
    data.replace("From: \"Ann Example\" <ann@example.org>", "From: =?UTF-8?B?Wm/Dqw==?=\r\n <zoe@example.org>");
    data.replace("To: scores@zelvix.test", "To: a@zelvix.test,\r\n b@zelvix.test");
    const auto mail = TOutbox::Parse(data);
    ASSERT_TRUE(mail.has_value());
    EXPECT_EQ(mail->MailFrom, "zoe@example.org");
    EXPECT_EQ(mail->Recipients, QStringList({"a@zelvix.test", "b@zelvix.test"}));
}

struct Damaged {
    const char *name;
    QByteArray data;
};

class OutboxDamaged : public ::testing::TestWithParam<Damaged> {};

TEST_P(OutboxDamaged, IsNoWaitingMail)
{
    EXPECT_FALSE(TOutbox::Parse(GetParam().data).has_value());
}

QByteArray without(QByteArray data, const QByteArray &line)
{
    return data.replace(line, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, OutboxDamaged,
    ::testing::Values(
        Damaged{"empty", ""},
        Damaged{"cut short", Whole.left(Whole.size() - 10)},
        Damaged{"no terminator", Header + Body},
        Damaged{"terminator only", ".\r\n"},
        Damaged{"bare LF", QByteArray(Header + Body).replace("\r\n \r\n", "\r\n \n") + ".\r\n"},
        Damaged{"NUL", Header + QByteArray("a\0b\r\n", 5) + ".\r\n"},
        Damaged{"unstuffed dot line", Header + "a\r\n.\r\nb\r\n.\r\n"},
        Damaged{"header only", QByteArray(Header).chopped(2) + ".\r\n"},
        Damaged{"no From", without(Whole, "From: \"Ann Example\" <ann@example.org>\r\n")},
        Damaged{"no To", without(Whole, "To: scores@zelvix.test\r\n")},
        Damaged{"no Date", without(Whole, "Date: Mon, 03 Feb 2025 10:00:00 +0100\r\n")},
        Damaged{"no Message-ID", without(Whole, "Message-ID: <1234@example.org>\r\n")},
        Damaged{"bad sender", QByteArray(Whole).replace("<ann@example.org>", "<ann at example>")},
        Damaged{"line too long", Header + QByteArray(999, 'x') + "\r\n.\r\n"},
        Damaged{"mbox text", "From ann@example.org Mon Feb  3 10:00:00 2025\nSubject: hi\n\nhello\n"}),
    [](const auto &info) { return TestNameOf(info.param.name); });

TEST(OutboxFile, NamesSortByTheTimeOfKeeping)
{
    const QDateTime early = QDateTime(QDate(2025, 2, 3), QTime(9, 59, 59, 999), Qt::UTC);
    const QString a = TOutbox::FileName(early);
    const QString b = TOutbox::FileName(early.addMSecs(1));
    const QString c = TOutbox::FileName(early.addDays(400));
    EXPECT_TRUE(a.startsWith("20250203T095959999Z-")) << a.toStdString();
    EXPECT_TRUE(a.endsWith(".eml"));
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(a, TOutbox::FileName(early)) << "two mails kept in one millisecond get two files";
}

TEST(OutboxFile, KeepWritesTheBytesAndScanListsThemOldestFirst)
{
    TempDir dir;
    TOutbox outbox;
    outbox.SetFolder(dir.Path());
    EXPECT_TRUE(outbox.Scan("scores@zelvix.test").Waiting.isEmpty()) << "no folder yet";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QByteArray second = Whole;
    second.replace("1552", "2000");
    QString later, earlier;
    const TFileResult keptLater = outbox.Keep({"ann@example.org", {"scores@zelvix.test"}, second}, now, later);
    const TFileResult keptEarlier =
        outbox.Keep({"ann@example.org", {"scores@zelvix.test"}, Whole}, now.addSecs(-60), earlier);
    ASSERT_FALSE(later.isEmpty()) << keptLater.Message().toStdString();
    ASSERT_FALSE(earlier.isEmpty()) << keptEarlier.Message().toStdString();
    dir.Write("outbox/notes.txt", "not a mail");
    const TOutbox::TScan scan = outbox.Scan("scores@zelvix.test");
    ASSERT_EQ(scan.Waiting.size(), 2);
    EXPECT_EQ(scan.Waiting[0].Path, earlier);
    EXPECT_EQ(scan.Waiting[0].Mail.Data, Whole);
    EXPECT_EQ(scan.Waiting[1].Mail.Data, second);
    ASSERT_EQ(scan.Passed.size(), 1);
    EXPECT_EQ(scan.Passed[0].Path, dir.File("outbox/notes.txt"));
    EXPECT_EQ(QDir(dir.File("outbox")).entryList(QDir::Files).size(), 3) << "no temporary file is left";
}

QStringList filesLog;

void keepFilesMessage(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    if (QByteArray(context.category) == "tazmo.files")
        filesLog << text;
}

// With tazmo.files on, the log names the kept mail and the file passed over, with its reason.
TEST(OutboxFile, KeptAndPassedFilesAreLoggedWhenAskedFor)
{
    TempDir dir;
    TOutbox outbox;
    outbox.SetFolder(dir.Path());
    QLoggingCategory::setFilterRules(QStringLiteral("tazmo.files=true"));
    filesLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepFilesMessage);
    QString kept;
    EXPECT_TRUE(outbox.Keep({"ann@example.org", {"scores@zelvix.test"}, Whole}, QDateTime::currentDateTimeUtc(), kept)
                    .Ok());
    dir.Write("outbox/notes.txt", "not a mail");
    (void)outbox.Scan("scores@zelvix.test");
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(filesLog, QStringList({"outbox: kept " + kept,
                                     "outbox: passed over " + dir.File("outbox/notes.txt") + " - not a mail file"}));
}

TEST(OutboxFile, KeepFailsCleanlyWhenTheFolderCannotBeMade)
{
    TempDir dir;
    dir.Write("outbox", "a file where the folder should be");
    TOutbox outbox;
    outbox.SetFolder(dir.Path());
    QString kept;
    const TFileResult result =
        outbox.Keep({"ann@example.org", {"scores@zelvix.test"}, Whole}, QDateTime::currentDateTimeUtc(), kept);
    EXPECT_TRUE(kept.isEmpty());
    EXPECT_FALSE(result.Ok());
    EXPECT_FALSE(result.Message().isEmpty());
    EXPECT_EQ(dir.Read("outbox"), "a file where the folder should be");
}

TEST(OutboxFile, RefusedMailsMoveAsideAndReportsComeOnce)
{
    TempDir dir;
    TOutbox outbox;
    outbox.SetFolder(dir.Path());
    QString path;
    ASSERT_TRUE(outbox.Keep({"ann@example.org", {"scores@zelvix.test"}, Whole}, QDateTime::currentDateTimeUtc(), path)
                    .Ok());
    const TFileResult moved = outbox.MoveToRefused(TOutbox::Claim(path));
    ASSERT_TRUE(moved.Ok()) << moved.Message().toStdString();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(dir.Read("outbox/refused/" + QFileInfo(path).fileName()), Whole);
    EXPECT_TRUE(outbox.Scan("scores@zelvix.test").Waiting.isEmpty());
    EXPECT_TRUE(outbox.Scan("scores@zelvix.test").Passed.isEmpty()) << "the refused folder is no file of the outbox";
    EXPECT_TRUE(outbox.FirstReport("x"));
    EXPECT_FALSE(outbox.FirstReport("x"));
}

// A claim holds its mail for as long as its object lives, in this process too: no scan takes it
// back, no second claim gets it. Let go, it is taken back by the next scan.
TEST(OutboxFile, AClaimIsHeldWhileItsObjectLives)
{
    TempDir dir;
    TOutbox outbox;
    outbox.SetFolder(dir.Path());
    TClaim claim;
    ASSERT_TRUE(outbox.KeepClaimed({"ann@example.org", {"scores@zelvix.test"}, Whole},
                                   QDateTime::currentDateTimeUtc(), claim)
                    .Ok());
    ASSERT_TRUE(claim);
    EXPECT_TRUE(claim.Path().contains(".eml.claimed-"));
    EXPECT_EQ(dir.Read("outbox/" + QFileInfo(claim.Path()).fileName()), Whole);
    const TOutbox::TScan held = outbox.Scan("scores@zelvix.test");
    EXPECT_TRUE(held.Waiting.isEmpty());
    EXPECT_TRUE(held.Passed.isEmpty());
    EXPECT_FALSE(TOutbox::Claim(claim.Path()));
    EXPECT_TRUE(QFile::exists(claim.Path()));

    const QString waiting = TOutbox::WaitingPath(claim.Path());
    claim = TClaim();
    const TOutbox::TScan free = outbox.Scan("scores@zelvix.test");
    ASSERT_EQ(free.Waiting.size(), 1);
    EXPECT_EQ(free.Waiting[0].Path, waiting);
    TClaim again = TOutbox::Claim(waiting);
    ASSERT_TRUE(again);
    EXPECT_FALSE(TOutbox::Claim(waiting)) << "gone from its waiting name";
    EXPECT_TRUE(outbox.Remove(std::move(again)).Ok());
    EXPECT_EQ(QDir(dir.File("outbox")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// What a copy ended while it wrote a mail leaves (a part file nobody holds): a whole mail goes
// back to the waiting ones; a cut one was never kept, and goes once it is old enough that no
// live copy can have just made it.
TEST(OutboxFile, APartFileNobodyHoldsIsTakenBackWhenWholeAndRemovedWhenCut)
{
    TempDir dir;
    TOutbox outbox;
    outbox.SetFolder(dir.Path());
    ASSERT_TRUE(QDir().mkpath(dir.File("outbox")));
    dir.Write("outbox/20250203T090000000Z-aaaa.eml.claimed-1.part-1", Whole);
    dir.Write("outbox/20250203T090000000Z-bbbb.eml.part-1", Whole.left(Whole.size() / 2));
    dir.Write("outbox/20250203T090000000Z-cccc.eml.part-1", Whole.left(Whole.size() / 2));
    QFile old(dir.File("outbox/20250203T090000000Z-bbbb.eml.part-1"));
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    old.close();
    const TOutbox::TScan scan = outbox.Scan("scores@zelvix.test");
    ASSERT_EQ(scan.Waiting.size(), 1);
    EXPECT_EQ(scan.Waiting[0].Path, dir.File("outbox/20250203T090000000Z-aaaa.eml"));
    EXPECT_EQ(scan.Waiting[0].Mail.Data, Whole);
    EXPECT_TRUE(scan.Passed.isEmpty()) << "nobody is asked about them";
    EXPECT_EQ(QDir(dir.File("outbox")).entryList(QDir::Files, QDir::Name),
              QStringList({"20250203T090000000Z-aaaa.eml", "20250203T090000000Z-cccc.eml.part-1"}))
        << "the recent cut one may still be being written";
}

// The component's side: bytes in wire form go out unchanged, with the envelope given, and
// without the events that belong to the window's own mail.
TEST(OutboxWire, SendWireHandsOverTheExactBytes)
{
    SmtpTestServer server;
    server.Start();
    TNMSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = server.Port();
    QStringList events;
    smtp.OnSendStart = [&] { events << "SendStart"; };
    smtp.OnSuccess = [&] { events << "Success"; };
    smtp.OnPacketSent = [&](qint64, qint64) { events << "PacketSent"; };
    smtp.Connect();
    EXPECT_TRUE(smtp.SendWire({"ann@example.org", {"scores@zelvix.test"}, Whole}));
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].MailFrom, "ann@example.org");
    EXPECT_EQ(messages[0].Recipients, QStringList{"scores@zelvix.test"});
    QByteArray unstuffed = Header + Body;
    unstuffed.replace("\r\n..dotted", "\r\n.dotted");
    EXPECT_EQ(messages[0].Data, unstuffed);
    EXPECT_TRUE(events.isEmpty()) << events.join(", ").toStdString();
}

TEST(OutboxWire, FailuresThatMayPassAndFailuresForGood)
{
    struct Case {
        const char *name;
        std::function<void(SmtpTestServer::Options &)> setUp;
        bool mayPass;
    };
    const Case cases[] = {
        {"4xx at RCPT", [](auto &o) { o.Replies["RCPT"] = "451 4.3.0 Try again later"; }, true},
        {"421 at MAIL", [](auto &o) { o.Replies["MAIL"] = "421 4.3.2 Shutting down"; }, true},
        {"closed at DATA", [](auto &o) { o.CloseAt = "DATA"; }, true},
        {"time-out after the text", [](auto &o) { o.Delays["TEXT"] = 2.0; }, true},
        {"5xx at RCPT", [](auto &o) { o.RefuseRecipients = {"scores@zelvix.test"}; }, false},
        {"5xx after the text", [](auto &o) { o.Replies["TEXT"] = "554 5.7.1 Rejected"; }, false},
    };
    for (const Case &c : cases) {
        SmtpTestServer server;
        SmtpTestServer::Options options;
        c.setUp(options);
        server.Start(options);
        TNMSMTP smtp;
        smtp.Host = "127.0.0.1";
        smtp.Port = server.Port();
        smtp.TransferTimeoutMs = 500;
        smtp.FinalReplyTimeoutMs = 500;
        smtp.Connect();
        try {
            smtp.SendWire({"ann@example.org", {"scores@zelvix.test"}, Whole});
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const ESmtpError &error) {
            EXPECT_EQ(smtp.FailureMayPass(error), c.mayPass) << c.name << ": " << error.Message().toStdString();
        }
    }
    // No server at all.
    SmtpTestServer gone;
    gone.Start();
    const quint16 port = gone.Port();
    gone.Stop();
    TNMSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = port;
    smtp.PostMessage = {"ann@example.org", "Ann", {"scores@zelvix.test"}, "Tazmo score", {"1 by : a"}};
    smtp.OnConnectionRequired = [](bool &handled) { handled = true; };
    try {
        smtp.SendMail();
        ADD_FAILURE() << "sent without a server";
    } catch (const ESmtpError &error) {
        EXPECT_TRUE(smtp.FailureMayPass(error)) << error.Message().toStdString();
    }
    // The mail never got as far as its text: it is made now, for any server.
    const TWireMail made = smtp.WireMail();
    EXPECT_EQ(made.MailFrom, "ann@example.org");
    EXPECT_TRUE(made.Data.endsWith("\r\n1 by : a\r\n.\r\n"));
    EXPECT_TRUE(TOutbox::Parse(made.Data).has_value());
    // Declining the connection is the player's choice, not a passing failure.
    smtp.OnConnectionRequired = [](bool &handled) { handled = false; };
    try {
        smtp.SendMail();
    } catch (const ESmtpError &error) {
        EXPECT_FALSE(smtp.FailureMayPass(error)) << error.Message().toStdString();
    }
}
}
