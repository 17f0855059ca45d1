// The mail component against a real SMTP server (aiosmtpd) on loopback.
#include "NMSMTP.h"
#include "SmtpTestServer.h"
#include "SmtpTestSupport.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <QScopeGuard>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Shared by the login tests and by those that search errors and logs for it, so both sides look
// for the same text.
const QString Password = QStringLiteral("S3cret-Pa55");

// The certificates are made on first use and kept for the whole run. The folder is declared first
// and so destroyed last, which keeps the files there for as long as the paths to them are in use.
const SmtpTestServer::Certificates &certificates()
{
    static QTemporaryDir folder;
    static const SmtpTestServer::Certificates made = SmtpTestServer::MakeCertificates(folder.path());
    return made;
}

// Every event of the component, in order, as short texts.
struct EventLog {
    // An event with arguments puts them after a space, as in "PacketSent 8/8", so a test can
    // compare the whole text or cut it at the first space.
    QStringList Names;

    // Each event has one handler. A test that assigns its own replaces the one set here and has to
    // add the name itself if it still wants it in the log.
    void Attach(TNMSMTP &smtp)
    {
        smtp.OnHostResolved = [this] { Names << "HostResolved"; };
        // The flag stays untouched, so the request counts as unhandled and the operation fails,
        // unless a test installs a handler that sets it.
        smtp.OnInvalidHost = [this](bool &) { Names << "InvalidHost"; };
        smtp.OnConnectionFailed = [this] { Names << "ConnectionFailed"; };
        smtp.OnConnect = [this] { Names << "Connect"; };
        smtp.OnDisconnect = [this] { Names << "Disconnect"; };
        smtp.OnConnectionRequired = [this](bool &) { Names << "ConnectionRequired"; };
        smtp.OnHeaderIncomplete = [this](bool &) { Names << "HeaderIncomplete"; };
        smtp.OnSendStart = [this] { Names << "SendStart"; };
        smtp.OnRecipientNotFound = [this](const QString &recipient) { Names << "RecipientNotFound " + recipient; };
        smtp.OnRecipientDeferred = [this](const QString &recipient, const QString &reply) {
            Names << "RecipientDeferred " + recipient + " " + reply;
        };
        smtp.OnTextSent = [this] { Names << "TextSent"; };
        smtp.OnPacketSent = [this](qint64 sent, qint64 total) { Names << QStringLiteral("PacketSent %1/%2").arg(sent).arg(total); };
        smtp.OnSuccess = [this] { Names << "Success"; };
        smtp.OnFailure = [this] { Names << "Failure"; };
    }
};

// Each test gets a fresh server, component and log. The server is not running after SetUp: a test
// calls start before connecting, because the port is known only then.
class SmtpClientTest : public ::testing::Test {
protected:
    SmtpTestServer server;
    TNMSMTP smtp;
    EventLog events;
    // Holds lines a mailer could easily spoil: a single space, an empty line and non-ASCII text.
    // The first line is also what the log test searches for.
    const QStringList body{"1234 by : zoe", " ", "Zoë Player, zoe@example.org", " ", "", "last line"};

    void SetUp() override
    {
        smtp.Host = QStringLiteral("127.0.0.1");
        // These limits are only a ceiling that keeps a stuck test from hanging. Tests about time
        // set shorter ones themselves.
        smtp.ConnectTimeoutMs = 5000;
        smtp.ReplyTimeoutMs = 5000;
        smtp.TransferTimeoutMs = 5000;
        smtp.FinalReplyTimeoutMs = 5000;
        smtp.PostMessage = {"zoe@example.org", "Zoë Player", {"scores@example.org"}, "Tazmo score", body};
        events.Attach(smtp);
    }

    void start(const SmtpTestServer::Options &options = {})
    {
        // May be called again within a test. The server's record of messages and commands then
        // starts afresh, so counts after it concern the latest server alone.
        server.Start(options);
        // Has to follow each start, since a restarted server may listen on another port.
        smtp.Port = server.Port();
    }

    SmtpTestServer::Options withTls()
    {
        SmtpTestServer::Options options;
        options.TlsCert = certificates().CertFile;
        options.TlsKey = certificates().KeyFile;
        return options;
    }

    // The last line gets its line end too, so {"second"} becomes "second\r\n", which is 8 bytes.
    QByteArray expectedBody(const QStringList &lines) const { return (lines.join("\r\n") + "\r\n").toUtf8(); }

    // One mail sent over TLS to a server started for it, logged in with mechanism.
    void sendLoggedIn(const char *mechanism, bool loginRequired)
    {
        SmtpTestServer::Options options = withTls();
        options.AuthUser = "tazmo";
        options.AuthPassword = Password;
        options.AuthMechanisms = QStringList{mechanism};
        // With false the server would take mail without a login too, so a delivered mail alone
        // does not prove that the login took place.
        options.AuthRequired = loginRequired;
        start(options);
        TSettings settings;
        settings.SmtpHost = "localhost";
        // The settings are filled after start because they carry the port, and ApplySettings
        // overwrites the one that start put into the component.
        settings.SmtpPort = server.Port();
        settings.TlsMode = "required";
        settings.CaFile = certificates().CaFile;
        settings.User = "tazmo";
        settings.Password = Password;
        smtp.ApplySettings(settings);
        smtp.Connect();
        smtp.SendMail();
        smtp.Disconnect();
    }
};

// Runs action from the event loop while the component waits, as a click on the live window would.
void during(int ms, std::function<void()> action)
{
    // The timer fires only while an event loop runs, so it is armed before the blocking call, and
    // that call's own waiting lets it go off.
    QTimer::singleShot(ms, std::move(action));
}

TEST_F(SmtpClientTest, DeliversTheMailWithItsHeadersAndExactBody)
{
    start();
    // A name instead of the address sends this test through the host lookup, which the numeric
    // default skips.
    smtp.Host = QStringLiteral("localhost");
    smtp.Connect();
    ASSERT_TRUE(smtp.Connected());
    smtp.SendMail();

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const auto &message = messages[0];
    EXPECT_EQ(message.MailFrom, "zoe@example.org");
    EXPECT_EQ(message.Recipients, QStringList{"scores@example.org"});
    EXPECT_TRUE(message.Extended);
    // The client greets with its own address in brackets, even though it was given the server by
    // name.
    EXPECT_EQ(message.Helo, "[127.0.0.1]");
    EXPECT_TRUE(CleanLines(message.Data));
    EXPECT_EQ(message.Body(), expectedBody(body));

    QByteArray from = message.Header("From");
    ASSERT_TRUE(from.endsWith(" <zoe@example.org>"));
    from.chop(18);
    // Header fields are ASCII, so the name with its ë travels as an encoded word and has to be
    // decoded before comparing.
    EXPECT_EQ(DecodeEncodedWords(from), "Zoë Player");
    EXPECT_EQ(message.Header("To"), "scores@example.org");
    EXPECT_EQ(message.Header("Subject"), "Tazmo score");
    EXPECT_TRUE(QDateTime::fromString(QString::fromLatin1(message.Header("Date")), Qt::RFC2822Date).isValid());
    EXPECT_TRUE(message.Header("Message-ID").endsWith("@example.org>"));
    EXPECT_EQ(message.Header("MIME-Version"), "1.0");
    EXPECT_EQ(message.Header("Content-Type"), "text/plain; charset=UTF-8");
    // aiosmtpd offers 8BITMIME, so the UTF-8 body goes as it is.
    EXPECT_EQ(message.Header("Content-Transfer-Encoding"), "8bit");
    EXPECT_TRUE(message.MailOptions.contains("BODY=8BITMIME"));
}

TEST_F(SmtpClientTest, FiresEachEventInOrderAndKeepsTheConnectionForTheNextMail)
{
    start();
    smtp.Connect();
    smtp.SendMail();
    // The total comes from what the server received, so the component's counters are measured
    // against the real body and not against its own figures.
    const qint64 total = server.Messages().at(0).Body().size();
    EXPECT_EQ(smtp.BytesTotal(), total);
    EXPECT_EQ(smtp.BytesSent(), total);
    // A numeric host needs no lookup, so no HostResolved.
    EXPECT_EQ(events.Names,
              QStringList({"Connect", "SendStart", QStringLiteral("PacketSent %1/%1").arg(total), "TextSent", "Success"}));

    // There is no second Connect: the next mail goes over the connection left open, which the
    // single session further down confirms.
    events.Names.clear();
    smtp.PostMessage.Body = QStringList{"second"};
    smtp.SendMail();
    smtp.Disconnect();
    // The body "second" plus its line end makes 8 bytes.
    EXPECT_EQ(events.Names, QStringList({"SendStart", "PacketSent 8/8", "TextSent", "Success", "Disconnect"}));
    EXPECT_FALSE(smtp.Connected());

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].Body(), "second\r\n");
    EXPECT_EQ(server.Sessions(), 1);
    EXPECT_EQ(server.CommandLines().last(), "QUIT");
}

TEST_F(SmtpClientTest, UsesQuotedPrintableWithout8BitMimeAndHeloWithoutEhlo)
{
    SmtpTestServer::Options options;
    // A refused EHLO makes the client fall back to HELO. That greeting announces no extensions, so
    // 8BITMIME is not available and the body must be encoded.
    options.Replies["EHLO"] = "502 5.5.1 EHLO not implemented";
    start(options);
    // One line of 1500 characters is longer than SMTP allows, so the encoding has to break it
    // softly and decoding has to join it again.
    smtp.PostMessage.Body << QString(1500, u'x');
    smtp.Connect();
    smtp.SendMail();

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].Extended);
    EXPECT_EQ(server.CommandLines().mid(0, 2), QStringList({"EHLO [127.0.0.1]", "HELO [127.0.0.1]"}));
    EXPECT_EQ(messages[0].Header("Content-Transfer-Encoding"), "quoted-printable");
    EXPECT_TRUE(messages[0].MailOptions.isEmpty());
    // Splitting at LF leaves the CR on each piece: 998 characters, the limit for a line, plus the
    // CR make 999.
    for (const QByteArray &line : messages[0].Data.split('\n'))
        EXPECT_LE(line.size(), 999);
    EXPECT_EQ(DecodeQuotedPrintable(messages[0].Body()), expectedBody(smtp.PostMessage.Body));
}

// Walks through the steps at which a server can refuse. Failure is expected only after the text
// has gone out; earlier refusals show in the exception alone.
TEST_F(SmtpClientTest, ServerRefusalsEndTheSendWithTheServersCodeAndText)
{
    const struct {
        const char *name;
        QString step, reply;
        int code;
        QString text;
        QStringList events;
    } cases[] = {
        {"sender", "MAIL", "553 5.7.1 Sender refused", 553, "5.7.1 Sender refused", {"SendStart"}},
        {"multi-line", "MAIL", "550-5.7.1 First line\r\n550 5.7.1 Second line", 550,
         "5.7.1 First line 5.7.1 Second line", {"SendStart"}},
        {"data", "DATA", "451 4.3.0 Try again later", 451, "4.3.0 Try again later", {"SendStart"}},
        {"after the text", "TEXT", "554 5.6.0 Message refused", 554, "5.6.0 Message refused",
         {"SendStart", "PacketSent", "TextSent", "Failure"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SmtpTestServer::Options options;
        options.Replies[c.step] = c.reply;
        start(options);
        smtp.Connect();
        // Drops the Connect event so that the expected lists begin with the send.
        events.Names.clear();
        const auto error = ErrorOf([&] { smtp.SendMail(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->ReplyCode(), c.code);
        EXPECT_EQ(error->ReplyText(), c.text);
        EXPECT_EQ(error->Message(), QString::number(c.code) + " " + c.text);
        QStringList names = events.Names;
        // Cuts each entry at its first space, turning "PacketSent 90/90" into "PacketSent",
        // because the byte counts are of no interest here.
        names.replaceInStrings(QRegularExpression(" .*"), "");
        EXPECT_EQ(names, c.events) << names.join(", ").toStdString();
        EXPECT_TRUE(server.Messages().empty());
        // A refusal leaves the connection open; the next mail starts with a clean transaction.
        EXPECT_TRUE(smtp.Connected());
        // This send meets the same refusal, so its error is dropped. It runs only to show what the
        // component sends ahead of the next mail.
        ErrorOf([&] { smtp.SendMail(); });
        const QStringList lines = server.CommandLines();
        // Two refused sends leave one RSET, so it precedes the next mail and does not follow the
        // refusal at once. After the answer to the text the transaction is over and no RSET is
        // needed.
        EXPECT_EQ(lines.filter("RSET").size(), c.step == "TEXT" ? 0 : 1) << lines.join(", ").toStdString();
        // Closes the session so that the next round can connect to a newly started server.
        smtp.Disconnect();
    }
}

TEST_F(SmtpClientTest, ARefusedRecipientIsReportedAndTheOthersStillGetTheMail)
{
    SmtpTestServer::Options options;
    options.RefuseRecipients = QStringList{"nobody@example.org"};
    start(options);
    // The refused address comes first, so the mail arrives only if the client carries on with the
    // rest of the list.
    smtp.PostMessage.ToAddress = QStringList{"nobody@example.org", "scores@example.org"};
    smtp.Connect();
    smtp.SendMail();
    EXPECT_TRUE(events.Names.contains("RecipientNotFound nobody@example.org"));
    EXPECT_EQ(events.Names.last(), "Success");
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(server.Messages()[0].Recipients, QStringList{"scores@example.org"});

    // With no recipient left there is no DATA.
    smtp.PostMessage.ToAddress = QStringList{"nobody@example.org"};
    const auto error = ErrorOf([&] { smtp.SendMail(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ReplyCode(), 550);
    // The one DATA belongs to the first mail; the second send stopped after its only recipient was
    // refused.
    EXPECT_EQ(server.CommandLines().filter("DATA").size(), 1);
    EXPECT_EQ(server.Messages().size(), 1u);
}

// The same component goes through all the rounds, so each one also shows that a broken connection
// leaves it able to connect again.
TEST_F(SmtpClientTest, AServerThatClosesAtAnyStepEndsTheOperationCleanly)
{
    const struct {
        // The flag tells which call must fail. The greeting and EHLO belong to Connect, the other
        // steps to SendMail after a Connect that works.
        QString step;
        bool duringConnect;
    } cases[] = {{"GREETING", true}, {"EHLO", true}, {"MAIL", false}, {"RCPT", false}, {"DATA", false}, {"TEXT", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step.toStdString());
        SmtpTestServer::Options options;
        options.CloseAt = c.step;
        start(options);
        events.Names.clear();
        const auto error = ErrorOf([&] { c.duringConnect ? smtp.Connect() : (smtp.Connect(), smtp.SendMail()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Message(), "The mail server closed the connection");
        EXPECT_FALSE(smtp.Connected());
        EXPECT_FALSE(smtp.Busy());
        EXPECT_EQ(events.Names.last(), "Disconnect");
        // The TCP connection did come about, even when the server closed before its greeting, so
        // the loss is reported as a disconnect and not as a failed connection.
        EXPECT_FALSE(events.Names.contains("ConnectionFailed"));
        EXPECT_TRUE(server.Messages().empty());
    }
}

TEST_F(SmtpClientTest, NoticesWhenTheServerGoesAwayWhileIdleAndAsksToConnectAgain)
{
    start();
    smtp.Connect();
    server.Stop();
    // While idle the component learns of the closed socket from the event loop, so the test has to
    // run one until the event arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.Names.contains("Disconnect"); }, 5000));
    EXPECT_FALSE(smtp.Connected());
    smtp.Disconnect();  // nothing left to close: no error

    events.Names.clear();
    const auto error = ErrorOf([&] { smtp.SendMail(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), "Not connected");
    // The handler is asked and leaves its flag alone, so the send ends before SendStart.
    EXPECT_EQ(events.Names, QStringList{"ConnectionRequired"});
}

TEST_F(SmtpClientTest, QuitUnansweredStillDisconnectsWithoutError)
{
    SmtpTestServer::Options options;
    // The server closes on QUIT instead of answering it. The connection was to end anyway, so the
    // missing reply must not become an error.
    options.CloseAt = "QUIT";
    start(options);
    smtp.Connect();
    smtp.Disconnect();
    EXPECT_FALSE(smtp.Connected());
    EXPECT_EQ(events.Names, QStringList({"Connect", "Disconnect"}));
}

TEST_F(SmtpClientTest, ConnectionRequiredConnectsOnlyWhenHandled)
{
    start();
    // The logging handler does not set its flag, so the first send fails without opening a
    // session.
    const auto error = ErrorOf([&] { smtp.SendMail(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), "Not connected");
    EXPECT_EQ(server.Sessions(), 0);

    events.Names.clear();
    smtp.OnConnectionRequired = [&](bool &handled) {
        events.Names << "ConnectionRequired";
        // Setting the flag is enough: the component then connects by itself and goes on with the
        // same send, as the order of events below shows.
        handled = true;
    };
    smtp.SendMail();
    EXPECT_EQ(events.Names.mid(0, 3), QStringList({"ConnectionRequired", "Connect", "SendStart"}));
    EXPECT_EQ(server.Messages().size(), 1u);
}

TEST_F(SmtpClientTest, AnIncompleteHeaderSendsNothingUnlessTheHandlerCompletesIt)
{
    start();
    smtp.Connect();
    // An empty sender is enough to make the header incomplete, although a recipient is present.
    smtp.PostMessage.FromAddress = QString();
    const auto error = ErrorOf([&] { smtp.SendMail(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), "Header incomplete: the mail needs a sender address and a recipient");
    EXPECT_EQ(events.Names, QStringList({"Connect", "HeaderIncomplete"}));
    EXPECT_TRUE(server.CommandLines().filter("MAIL").isEmpty());

    smtp.OnHeaderIncomplete = [&](bool &handled) {
        // The handler fills in the missing field before it reports the request as handled, so the
        // same send can continue with a usable sender.
        smtp.PostMessage.FromAddress = "zoe@example.org";
        handled = true;
    };
    smtp.SendMail();
    EXPECT_EQ(server.Messages().size(), 1u);
}

// A line break in the name would start a new header field, here Bcc. In the address it would start
// a new SMTP command, so both fields are checked before MAIL goes out.
TEST_F(SmtpClientTest, RefusesInjectedSenderFieldsBeforeAnythingIsSent)
{
    start();
    smtp.Connect();
    const struct {
        QString name, address, error;
    } cases[] = {
        {"Eve\r\nBcc: victim@example.org", "eve@example.org",
         "The sender name contains a line break or another control character"},
        {"Eve", "eve@example.org>\r\nRCPT TO:<victim@example.org",
         "The sender address contains a line break or another control character"},
    };
    for (const auto &c : cases) {
        smtp.PostMessage.FromName = c.name;
        smtp.PostMessage.FromAddress = c.address;
        const auto error = ErrorOf([&] { smtp.SendMail(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Message(), c.error);
    }
    // Apart from the greeting nothing reached the server, and the connection stays usable after
    // the rejected input.
    EXPECT_EQ(server.CommandLines(), QStringList{"EHLO [127.0.0.1]"});
    EXPECT_TRUE(smtp.Connected());
}

// A line holding a single dot ends an SMTP message, so the client doubles leading dots and the
// server takes the extra one off. Breaks inside a body line become CR LF, and NUL is dropped.
TEST_F(SmtpClientTest, BodyLinesCannotEndTheMessageEarlyOrCarryStrayLineEnds)
{
    start();
    // The length of 8 is given because the text contains a NUL, at which a plain C string would
    // end after "nul".
    smtp.PostMessage.Body = QStringList{".", "..two", "lone\rCR", "lone\nLF", QString::fromLatin1("nul\0byte", 8),
                                        "end\r\n.\r\nMAIL FROM:<eve@example.org>\r\nRCPT TO:<victim@example.org>",
                                        "."};
    smtp.Connect();
    smtp.SendMail();
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(CleanLines(messages[0].Data));
    // "lone\rCR" arrives as two lines and the dots come back single. The SMTP commands inside the
    // body stay ordinary text, so one MAIL and one RCPT are counted below.
    EXPECT_EQ(messages[0].Body(),
              QByteArray(".\r\n..two\r\nlone\r\nCR\r\nlone\r\nLF\r\nnulbyte\r\nend\r\n.\r\n"
                         "MAIL FROM:<eve@example.org>\r\nRCPT TO:<victim@example.org>\r\n.\r\n"));
    EXPECT_EQ(server.CommandLines().filter("MAIL").size(), 1);
    EXPECT_EQ(server.CommandLines().filter("RCPT").size(), 1);
}

TEST_F(SmtpClientTest, ConnectionFailuresFireTheirEvents)
{
    // A port nobody listens on.
    int closedPort = 0;
    {
        // The port is left at zero, so the kernel picks a free one. Closing the socket afterwards
        // leaves a port number without a listener, where a connection is refused at once.
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
        // The kernel reports the port in network byte order.
        closedPort = ntohs(address.sin_port);
        ::close(probe);
    }
    smtp.Port = quint16(closedPort);
    auto error = ErrorOf([&] { smtp.Connect(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), QStringLiteral("Cannot connect to 127.0.0.1 (port %1): Connection refused").arg(closedPort));
    EXPECT_EQ(events.Names, QStringList{"ConnectionFailed"});

    // A name that is not a host name goes to no resolver; a handler may correct it.
    events.Names.clear();
    smtp.Host = "no..such host";
    error = ErrorOf([&] { smtp.Connect(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), "Host not found: no..such host");
    // An invalid name stops before any connection is tried, so InvalidHost comes alone, without
    // ConnectionFailed.
    EXPECT_EQ(events.Names, QStringList{"InvalidHost"});

    // Starting the server also replaces the closed port used above.
    start();
    events.Names.clear();
    smtp.OnInvalidHost = [&](bool &handled) {
        events.Names << "InvalidHost";
        smtp.Host = "localhost";
        handled = true;
    };
    // An empty host counts as invalid too. The corrected name goes through the lookup, hence
    // HostResolved between the two other events.
    smtp.Host = "";
    smtp.Connect();
    EXPECT_EQ(events.Names, QStringList({"InvalidHost", "HostResolved", "Connect"}));
}

TEST_F(SmtpClientTest, TimesOutOnAConnectionThatIsNeverAccepted)
{
    // A listener whose queue is full: the kernel drops further connection requests.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // A backlog of zero keeps the queue of waiting connections as short as possible, and nothing
    // here calls accept, so it stays full once filled.
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::vector<int> fillers;
    // Three connections are more than the queue should need. They are non-blocking, because a
    // connect that finds the queue full would otherwise hold up the test itself.
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM, 0));
        ::fcntl(fillers.back(), F_SETFL, O_NONBLOCK);
        ::connect(fillers.back(), reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    // Gives the filler connections time to settle in the queue before the component tries its own.
    QTest::qWait(100);

    smtp.Port = ntohs(address.sin_port);
    // Unlike a closed port, a full queue gives no answer, so this limit alone ends the attempt.
    smtp.ConnectTimeoutMs = 300;
    const auto error = ErrorOf([&] { smtp.Connect(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), "Connecting to 127.0.0.1 timed out");
    EXPECT_EQ(events.Names, QStringList{"ConnectionFailed"});
    for (const int filler : fillers)
        ::close(filler);
    ::close(listener);
}

TEST_F(SmtpClientTest, TimesOutOnASlowServer)
{
    const struct {
        QString step;
        bool duringConnect;
        QString error;
    } cases[] = {
        {"GREETING", true, "The mail server did not answer in time"},
        {"MAIL", false, "The mail server did not answer in time"},
        {"TEXT", false, "The mail server did not answer in time"},
    };
    // All three limits are shortened because the delayed steps fall under different ones; waiting
    // for the greeting differs from waiting for the answer to the text.
    smtp.ReplyTimeoutMs = 300;
    smtp.TransferTimeoutMs = 300;
    smtp.FinalReplyTimeoutMs = 300;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step.toStdString());
        SmtpTestServer::Options options;
        // The server's delays are in seconds, so it answers after 3 s while the client gives up
        // after 0.3 s.
        options.Delays[c.step] = 3;
        start(options);
        events.Names.clear();
        const auto error = ErrorOf([&] { c.duringConnect ? smtp.Connect() : (smtp.Connect(), smtp.SendMail()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Message(), c.error);
        EXPECT_FALSE(smtp.Connected());
        // A timeout closes the connection, which a refusal does not. On an open one, the late
        // reply could be taken for the answer to the next command.
        EXPECT_EQ(events.Names.last(), "Disconnect");
    }
}

TEST_F(SmtpClientTest, IgnoresRequestsWhileBusyAndSendsTheMailAsItWasWhenItsSendBegan)
{
    SmtpTestServer::Options options;
    // The server holds back its answer to MAIL for half a second, so the action at 100 ms falls
    // into the middle of the send.
    options.Delays["MAIL"] = 0.5;
    start(options);
    smtp.Connect();
    bool busyMeanwhile = false;
    during(100, [&] {
        busyMeanwhile = smtp.Busy();
        // The send works on the mail as it was at the start, so a change made now may reach a
        // later mail but not this one.
        smtp.PostMessage.Body = QStringList{"changed while sending"};
        // Both calls return without effect and without an error while the component is busy. One
        // mail and one session at the end prove it.
        smtp.SendMail();
        smtp.Connect();
    });
    // Replaces the logging handler. If the call were not ignored, each send would start another
    // from within this event.
    smtp.OnSendStart = [&] { smtp.SendMail(); };  // a handler calling back in is ignored too
    smtp.SendMail();

    EXPECT_TRUE(busyMeanwhile);
    EXPECT_FALSE(smtp.Busy());
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Body(), expectedBody(body));
    EXPECT_EQ(server.Sessions(), 1);
}

TEST_F(SmtpClientTest, SurvivesBeingDestroyedOrCancelledWhileWaiting)
{
    SmtpTestServer::Options options;
    // Both waits in this test end during the delayed greeting, long before the server could
    // answer.
    options.Delays["MAIL"] = 1;
    options.Delays["GREETING"] = 1;
    start(options);

    // Allocated on the heap so that the timer can delete it while its own Connect is still waiting
    // further up the stack.
    auto *doomed = new TNMSMTP;
    QPointer<TNMSMTP> guard(doomed);
    doomed->Host = "127.0.0.1";
    doomed->Port = server.Port();
    // Connect must not touch its object after this and has to leave by an exception. From here on
    // the test asks the guard, not the pointer.
    during(100, [&] { delete doomed; });
    auto error = ErrorOf([&] { doomed->Connect(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), "The mail component was closed during the operation");
    EXPECT_TRUE(guard.isNull());

    // Here the component lives on. Disconnect, called from the event loop, makes the waiting
    // Connect throw and leaves the component idle.
    during(100, [&] { smtp.Disconnect(); });
    error = ErrorOf([&] { smtp.Connect(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), "Connection cancelled");
    EXPECT_FALSE(smtp.Connected());
    EXPECT_FALSE(smtp.Busy());
}

TEST_F(SmtpClientTest, UsesStartTlsVerifiedAgainstTheGivenCa)
{
    // The certificate is checked against the host as it was entered, so both the name and the
    // numeric address have to match it.
    for (const char *host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        start(withTls());
        smtp.Host = host;
        smtp.CaFile = certificates().CaFile;
        smtp.Connect();
        smtp.SendMail();
        smtp.Disconnect();
        const auto messages = server.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].Tls);
        EXPECT_EQ(messages[0].Body(), expectedBody(body));
        const auto commands = server.Commands();
        // Fatal, because the entries are indexed below.
        ASSERT_GE(commands.size(), 4u);
        EXPECT_EQ(commands[1].Line, "STARTTLS");
        EXPECT_FALSE(commands[1].Tls);
        // The client greets again inside TLS, since what the server announced in the clear no
        // longer counts. From this command on all traffic must be encrypted.
        EXPECT_EQ(commands[2].Line, "EHLO [127.0.0.1]");
        for (size_t i = 2; i < commands.size(); ++i)
            EXPECT_TRUE(commands[i].Tls) << commands[i].Line.toStdString();
    }
}

// The CA file alone is tried first; the system's trust store is read only when the CA file
// does not vouch for the relay, and then once for the run.
TEST_F(SmtpClientTest, ReadsTheSystemTrustStoreOnlyWhenTheCaFileDoesNotVouchForTheRelay)
{
    // A second authority, unrelated to the server's certificate, gives a CA file that is valid but
    // does not help.
    static QTemporaryDir otherFolder;
    static const SmtpTestServer::Certificates other = SmtpTestServer::MakeCertificates(otherFolder.path());
    int reads = 0;
    QList<QSslCertificate> system;  // the relay's CA stands in for a root of the system's store
    // The source captures two local variables by reference, so that the test can count the reads
    // and change the answer later. It must not outlive them.
    TNMSMTP::SetSystemTrustSource([&] {
        ++reads;
        return system;
    });
    // Restores the default source even when a failed ASSERT leaves the test early. The source
    // belongs to the class, so later tests would otherwise call a lambda whose variables are gone.
    const auto restore = qScopeGuard([] { TNMSMTP::SetSystemTrustSource(nullptr); });

    start(withTls());
    smtp.CaFile = certificates().CaFile;
    smtp.Connect();
    EXPECT_TRUE(smtp.Connected());
    EXPECT_EQ(reads, 0);
    smtp.Disconnect();

    // The source returns this list by reference to the variable, so the change takes effect
    // without setting the source again.
    system = QSslCertificate::fromPath(certificates().CaFile);
    start(withTls());
    smtp.CaFile = other.CaFile;  // a CA that has nothing to do with this relay
    events.Names.clear();
    smtp.Connect();
    EXPECT_TRUE(smtp.Connected());
    EXPECT_EQ(reads, 1);
    QTest::qWait(100);  // a disconnect would be announced from the event loop
    // The first attempt ends at the handshake; the player hears of one connection only.
    EXPECT_EQ(events.Names.count("Disconnect"), 0) << events.Names.join(", ").toStdString();
    EXPECT_EQ(events.Names.count("Connect"), 1) << events.Names.join(", ").toStdString();
    smtp.SendMail();
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_TRUE(server.Messages()[0].Tls);
    smtp.Disconnect();
    smtp.Connect();  // once known, the whole store is used at once, and not read again
    EXPECT_TRUE(smtp.Connected());
    EXPECT_EQ(reads, 1);
    // The first Connect takes two handshakes, one with the CA file alone and one with the system's
    // store added. The Connect after the mail needs one, which makes three.
    EXPECT_EQ(server.CommandLines().count("STARTTLS"), 3);

    // Trusted by neither: refused as before.
    TNMSMTP::SetSystemTrustSource([] { return QList<QSslCertificate>(); });
    // A new source must also replace the store read earlier, or this component would still accept
    // the server through the certificates found before.
    TNMSMTP fresh;
    fresh.Host = "127.0.0.1";
    fresh.Port = server.Port();
    fresh.CaFile = other.CaFile;
    const auto error = ErrorOf([&] { fresh.Connect(); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->Message().startsWith("The secure connection to the mail server failed: ")) << error->what();
    EXPECT_FALSE(fresh.Connected());
}

TEST_F(SmtpClientTest, RefusesAnUntrustedCertificateAndTheClearWhenTlsIsRequired)
{
    start(withTls());  // without the test CA the server's certificate is untrusted
    auto error = ErrorOf([&] { smtp.Connect(); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->Message().startsWith("The secure connection to the mail server failed: ")) << error->what();
    EXPECT_FALSE(smtp.Connected());
    // Nothing follows STARTTLS: after the failed handshake the client does not go on in the clear.
    EXPECT_EQ(server.CommandLines(), QStringList({"EHLO [127.0.0.1]", "STARTTLS"}));

    start();  // no STARTTLS on offer
    smtp.TlsMode = TTlsMode::Required;
    error = ErrorOf([&] { smtp.Connect(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), "TLS is required, but the mail server does not offer STARTTLS");
    EXPECT_FALSE(smtp.Connected());
    // The server reads QUIT on its own time, possibly after Connect has already thrown, so the
    // test waits for the second command.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.CommandLines().size() == 2; }, 5000));
    EXPECT_EQ(server.CommandLines(), QStringList({"EHLO [127.0.0.1]", "QUIT"}));

    start(withTls());
    // Off wins over the server's offer: STARTTLS is available here, yet the mail goes out
    // unencrypted.
    smtp.TlsMode = TTlsMode::Off;
    smtp.Connect();
    smtp.SendMail();
    ASSERT_EQ(server.Messages().size(), 1u);
    EXPECT_FALSE(server.Messages()[0].Tls);
}

TEST_F(SmtpClientTest, RefusesRepliesSlippedInBeforeTheTlsHandshake)
{
    // What follows the 220 in the clear would later pass for replies from inside TLS.
    SmtpTestServer::Options options = withTls();
    // The extra line leaves together with the 220, so it already lies in the client's buffer when
    // the handshake is due to begin.
    options.Replies["STARTTLS"] = "220 Go ahead\r\n250 I am not encrypted";
    start(options);
    smtp.CaFile = certificates().CaFile;
    const auto error = ErrorOf([&] { smtp.Connect(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message(), "The mail server sent data it should not have before TLS");
    EXPECT_FALSE(smtp.Connected());
    // No Connect event appears, because it is fired only once the whole opening dialogue has
    // succeeded.
    EXPECT_EQ(events.Names, QStringList{"Disconnect"});
}

TEST_F(SmtpClientTest, LogsInOverTlsWithPlainOrLoginFromTheSettings)
{
    // The server offers one mechanism per round, so the client has to use what it finds and cannot
    // settle on a favourite.
    for (const char *mechanism : {"PLAIN", "LOGIN"}) {
        SCOPED_TRACE(mechanism);
        sendLoggedIn(mechanism, true);

        const auto messages = server.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].AuthUser, "tazmo");
        EXPECT_TRUE(messages[0].Tls);
        // The list is compared by whole entries, so this asks for a command recorded without its
        // credentials.
        EXPECT_TRUE(server.CommandLines().contains(QStringLiteral("AUTH ") + mechanism));
    }
}

TEST_F(SmtpClientTest, UnknownTlsModesCountAsRequired)
{
    TSettings settings = TSettings::FromEnvironment();
    // A misspelt or unknown mode falls to the stricter side, so a typing error in the settings
    // cannot quietly permit mail in the clear. The exact word "off" still turns TLS off.
    for (const char *mode : {"requierd", "on", "yes"}) {
        settings.TlsMode = mode;
        smtp.ApplySettings(settings);
        EXPECT_EQ(smtp.TlsMode, TTlsMode::Required) << mode;
    }
    settings.TlsMode = "off";
    smtp.ApplySettings(settings);
    EXPECT_EQ(smtp.TlsMode, TTlsMode::Off);
}

// Kept outside the tests because a Qt message handler is a plain function and cannot capture a
// local list.
QStringList loggedMessages;

void keepMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    loggedMessages.append(text);
}

TEST_F(SmtpClientTest, NeverSendsThePasswordInTheClearNorShowsIt)
{
    loggedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    const QByteArray secret = Password.toUtf8();
    // Base64 can be reversed by anyone, so the encoded password counts as the password and is
    // searched for as well.
    const QStringList forms{Password, QString::fromLatin1(secret.toBase64()),
                            QString::fromLatin1(("\0tazmo\0" + secret).toBase64())};
    QStringList texts;
    // Starts a server with the options, tries to connect with the login and returns the error's
    // message, or an empty text if there was none. Message, reply text and what() are all kept for
    // the search at the end.
    const auto failure = [&](const SmtpTestServer::Options &options, TTlsMode mode) {
        start(options);
        smtp.TlsMode = mode;
        smtp.CaFile = certificates().CaFile;
        smtp.User = "tazmo";
        smtp.SetPassword(Password);
        const auto error = ErrorOf([&] { smtp.Connect(); });
        texts << (error ? error->Message() + " / " + error->ReplyText() + " / " + error->what() : QString());
        return error ? error->Message() : QString();
    };

    SmtpTestServer::Options auth = withTls();
    auth.AuthUser = "tazmo";
    auth.AuthPassword = "another one";
    const QString wrong = failure(auth, TTlsMode::Auto);
    EXPECT_TRUE(wrong.startsWith("535 ")) << wrong.toStdString();

    SmtpTestServer::Options echo = auth;
    // The server repeats the password in its refusal, so the reply has to be masked before it
    // becomes an error text. Each joined form gives one mask.
    echo.Replies["AUTH"] = "535 5.7.8 Not " + forms.join(' ');
    EXPECT_EQ(failure(echo, TTlsMode::Auto), "535 5.7.8 Not ******** ******** ********");

    SmtpTestServer::Options clear;
    clear.AuthUser = "tazmo";
    clear.AuthPassword = Password;
    EXPECT_EQ(failure(clear, TTlsMode::Auto),
              "The login is sent only over a secure connection, and the mail server does not offer STARTTLS");
    // The refusal comes before any AUTH command, so the password has not left the client.
    EXPECT_TRUE(server.CommandLines().filter("AUTH").isEmpty());
    EXPECT_EQ(failure(auth, TTlsMode::Off), "The login is sent only over a secure connection, and TLS is turned off");
    EXPECT_TRUE(server.CommandLines().filter("AUTH").isEmpty());

    // The earlier handler goes back in before the checks, so whatever they print is not collected
    // too.
    qInstallMessageHandler(previous);
    for (const QString &form : forms) {
        EXPECT_TRUE(texts.filter(form).isEmpty()) << texts.join('\n').toStdString();
        EXPECT_TRUE(loggedMessages.filter(form).isEmpty()) << loggedMessages.join('\n').toStdString();
    }
}

// The mail conversation in the log (tazmo.smtp, as QT_LOGGING_RULES turns it on): every command
// and reply, the login's password in none of its forms, even when a server repeats it, and of
// the mail itself only its size.
TEST_F(SmtpClientTest, TheConversationLogNeverHoldsThePasswordNorTheMail)
{
    const QByteArray secret = Password.toUtf8();
    const QStringList forms{Password, QString::fromLatin1(secret.toBase64()),
                            QString::fromLatin1(("\0tazmo\0" + secret).toBase64())};
    // Turns on the category that carries the conversation; without this rule the log would be
    // empty and the search for the password would prove nothing.
    QLoggingCategory::setFilterRules(QStringLiteral("tazmo.smtp=true"));
    loggedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    // The two mechanisms send the password differently: PLAIN here with the command itself, LOGIN
    // in later lines. Masking has to cover both.
    for (const char *mechanism : {"PLAIN", "LOGIN"}) {
        sendLoggedIn(mechanism, false);
        server.Stop();
    }
    SmtpTestServer::Options echo = withTls();
    echo.AuthUser = "tazmo";
    echo.AuthPassword = Password;
    echo.Replies["AUTH"] = "535 5.7.8 Not " + forms.join(' ');
    start(echo);
    // The login and the CA file are still those set by sendLoggedIn, and start changed only the
    // port. The error is dropped because just the log matters here.
    ErrorOf([&] { smtp.Connect(); });
    qInstallMessageHandler(previous);
    // An empty rule set turns the category off again, which the last part of the test relies on.
    QLoggingCategory::setFilterRules(QString());

    const QString log = loggedMessages.join('\n');
    EXPECT_TRUE(log.contains("C: AUTH PLAIN ********")) << log.toStdString();
    EXPECT_TRUE(log.contains("C: AUTH LOGIN")) << log.toStdString();
    EXPECT_TRUE(log.contains("C: MAIL FROM:<zoe@example.org>")) << log.toStdString();
    // 235 is the reply to a successful login, so the log did cover the whole exchange and not just
    // its beginning.
    EXPECT_TRUE(log.contains("S: 235")) << log.toStdString();
    EXPECT_TRUE(log.contains("S: 535 5.7.8 Not ******** ******** ********")) << log.toStdString();
    for (const QString &form : forms)
        EXPECT_FALSE(log.contains(form)) << form.toStdString();
    EXPECT_FALSE(log.contains("1234 by : zoe")) << "the mail's text";

    // Off by default: nothing at all.
    loggedMessages.clear();
    const QtMessageHandler quiet = qInstallMessageHandler(keepMessage);
    start();
    // Default settings remove the login and the demand for TLS, so a plain server will do. Host
    // and port are set after them, because applying settings overwrites both.
    smtp.ApplySettings(TSettings());
    smtp.Host = "127.0.0.1";
    smtp.Port = server.Port();
    smtp.Connect();
    smtp.Disconnect();
    qInstallMessageHandler(quiet);
    // Looks for client commands only, so an unrelated Qt message does not fail the test.
    EXPECT_TRUE(loggedMessages.filter("C:").isEmpty()) << loggedMessages.join('\n').toStdString();
}

TEST_F(SmtpClientTest, ASendRefusedForWantOfLoginReportsTheServersReason)
{
    SmtpTestServer::Options options = withTls();
    options.AuthUser = "tazmo";
    options.AuthPassword = Password;
    // The component is given no user, so Connect succeeds without a login and the server's refusal
    // comes with the mail.
    options.AuthRequired = true;
    start(options);
    smtp.CaFile = certificates().CaFile;
    smtp.Connect();
    const auto error = ErrorOf([&] { smtp.SendMail(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ReplyCode(), 530);
    // As with other refusals, the connection stays open after the 530.
    EXPECT_TRUE(smtp.Connected());
}

// A record and its signature as the score mail carries them, with bytes a transport could
// spoil: line ends of every kind, a leading dot, a line like a delimiter, NUL and non-UTF-8.
const QByteArray RecordBytes = QByteArray("{\"nickname\":\"Zo\xc3\xab\",\r\n\"note\":\"a\nb\rc\"}\n.\r\n--=_tazmo_x\r\n")
    + QByteArray(1, '\0') + "\xff" + QByteArray(3000, 'j');
// 64 bytes become 88 characters of base64: 22 groups of four for up to three bytes each.
const QByteArray SignatureText = QByteArray(64, '\xa5').toBase64();

struct ThreePartCase {
    const char *name;
    QStringList body;
    // When true the server does not announce 8BITMIME, so a body with non-ASCII text must be
    // encoded.
    bool withhold8BitMime;
};

// Takes over the server, component and log of the existing fixture. The parameter comes through
// the separate interface because that fixture is not a parameterised one.
class ThreePartMail : public SmtpClientTest, public ::testing::WithParamInterface<ThreePartCase> {};

TEST_P(ThreePartMail, ArrivesAsTextRecordAndSignatureThatParseWithoutDefect)
{
    const ThreePartCase &c = GetParam();
    SmtpTestServer::Options options;
    options.Withhold8BitMime = c.withhold8BitMime;
    start(options);
    smtp.PostMessage.Body = c.body;
    smtp.Connect();
    smtp.SendMail();  // the text alone, as every score mail went so far
    // Attachments join the same mail on the same connection, so the text part can be compared with
    // the plain mail sent just before.
    smtp.PostMessage.Attachments = {{"tazmo-game.json", "application/json", RecordBytes},
                                    {"tazmo-game.sig", "application/octet-stream", SignatureText}};
    smtp.SendMail();

    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 2u);
    const auto &plain = messages[0], &mixed = messages[1];
    EXPECT_TRUE(plain.Defects.isEmpty()) << plain.Defects.join('\n').toStdString();
    EXPECT_TRUE(mixed.Defects.isEmpty()) << mixed.Defects.join('\n').toStdString();
    EXPECT_TRUE(CleanLines(mixed.Data));
    ASSERT_EQ(plain.Parts.size(), 1u);
    ASSERT_EQ(mixed.Parts.size(), 3u);
    EXPECT_TRUE(mixed.Header("Content-Type").startsWith("multipart/mixed; boundary="));
    // Attachments must not change how the text travels: both mails announce the same body type, or
    // both announce none.
    EXPECT_EQ(mixed.MailOptions.filter("BODY="), plain.MailOptions.filter("BODY="));

    const auto &text = mixed.Parts[0];
    EXPECT_EQ(text.ContentType, "text/plain");
    EXPECT_EQ(text.Charset, "utf-8");
    EXPECT_EQ(text.Disposition, "");
    EXPECT_EQ(text.TransferEncoding, plain.Parts[0].TransferEncoding);
    EXPECT_EQ(text.Content, plain.Parts[0].Content);
    EXPECT_EQ(text.Content, expectedBody(c.body));
    // On the wire too: the plain mail's body, between the part's fields and the next delimiter.
    EXPECT_TRUE(mixed.Body().contains("\r\n\r\n" + plain.Body() + "\r\n--=_tazmo_"));

    const auto &record = mixed.Parts[1];
    EXPECT_EQ(record.ContentType, "application/json");
    EXPECT_EQ(record.FileName, "tazmo-game.json");
    EXPECT_EQ(record.Disposition, "attachment");
    // Base64 carries the record's mixed line ends, NUL and 0xFF unchanged, where a text encoding
    // could alter them.
    EXPECT_EQ(record.TransferEncoding, "base64");
    EXPECT_EQ(record.Content, RecordBytes);

    const auto &signature = mixed.Parts[2];
    EXPECT_EQ(signature.ContentType, "application/octet-stream");
    EXPECT_EQ(signature.FileName, "tazmo-game.sig");
    EXPECT_EQ(signature.Disposition, "attachment");
    EXPECT_EQ(signature.Content, SignatureText);
}

// The cases vary what decides the text's encoding and what could confuse the parser. One body
// contains the beginning of the delimiter the client uses, another a line of 1500 characters, past
// the SMTP limit of 998.
INSTANTIATE_TEST_SUITE_P(
    Mail, ThreePartMail,
    ::testing::Values(ThreePartCase{"ascii", {"86503 by : annp", " "}, false},
                      ThreePartCase{"utf8_as_8bit", {"86503 by : Zoë", " ", "E-Mail : zoe@example.org,  ", " "}, false},
                      ThreePartCase{"utf8_as_quoted_printable", {"86503 by : Zoë", " ", "x = 1 "}, true},
                      ThreePartCase{"dots_and_delimiters", {"1 by : a", ".", "--=_tazmo_", "-- ", ".x"}, false},
                      ThreePartCase{"long_line", {"1 by : a", QString(1500, u'w')}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SmtpClientTest, WaitsForTheAnswerToTheMailsEndLongerThanTheTextMayTake)
{
    SmtpTestServer::Options options;
    // The answer to the text takes four times as long as the transfer limit of 300 ms, so the send
    // succeeds only if that wait has a limit of its own.
    options.Delays["TEXT"] = 1.2;
    start(options);
    smtp.TransferTimeoutMs = 300;  // the old limit, scaled down, on the text and its answer together
    smtp.FinalReplyTimeoutMs = 8000;
    smtp.Connect();
    QElapsedTimer clock;
    smtp.OnTextSent = [&] {
        // This handler replaces the logging one, so it records the name itself before starting the
        // clock.
        events.Names << "TextSent";
        clock.start();
    };
    smtp.SendMail();
    // The clock starts when the text is out, so it measures the wait for the answer. The bound of
    // 1000 ms leaves some room below the delay of 1200.
    EXPECT_GE(clock.elapsed(), 1000);
    // Takes the last two entries, whatever number of PacketSent events came before them.
    EXPECT_EQ(events.Names.mid(events.Names.size() - 2), QStringList({"TextSent", "Success"}));
    EXPECT_EQ(server.Messages().size(), 1u);
    EXPECT_EQ(server.Sessions(), 1);
    EXPECT_TRUE(smtp.Connected());
}

TEST_F(SmtpClientTest, ACancelWhileTheMailsEndIsUnansweredMayPassAndOneBeforeItMayNot)
{
    const struct {
        const char *step;
        bool mayPass;
    } cases[] = {{"TEXT", true}, {"MAIL", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        SmtpTestServer::Options options;
        // Three seconds of silence leave ample time for the cancel, which comes 150 ms after the
        // chosen event.
        options.Delays[c.step] = 3;
        start(options);
        smtp.Connect();
        const auto cancelSoon = [&] { during(150, [&] { smtp.Disconnect(); }); };
        // The step decides which event arms the cancel. The other handler is set to null, which
        // also removes the one left by the previous round.
        smtp.OnSendStart = c.step == QString("MAIL") ? std::function<void()>(cancelSoon) : nullptr;
        smtp.OnTextSent = c.step == QString("TEXT") ? std::function<void()>(cancelSoon) : nullptr;
        QElapsedTimer clock;
        clock.start();
        const auto error = ErrorOf([&] { smtp.SendMail(); });
        ASSERT_TRUE(error);
        // The send ended because of the cancel: waiting for the server would have taken at least
        // 3000 ms.
        EXPECT_LT(clock.elapsed(), 2500);
        EXPECT_EQ(error->Message(), "Connection cancelled");
        // Both rounds throw the same message, so the text cannot tell them apart. The component
        // has to remember whether the mail had been sent in full.
        EXPECT_EQ(smtp.FailureMayPass(*error), c.mayPass);
        EXPECT_FALSE(smtp.Connected());
        EXPECT_FALSE(smtp.Busy());
        // The wire form, with its closing dot, is available after both failures, even where the
        // server never answered MAIL.
        EXPECT_TRUE(smtp.WireMail().Data.endsWith("\r\n.\r\n"));
    }
}

TEST_F(SmtpClientTest, ARecipientToTryLaterIsToldApartFromOneRefused)
{
    const struct {
        const char *name;
        // A function instead of a value, because the cases set different options: a fixed reply to
        // RCPT or a list of refused addresses.
        std::function<void(SmtpTestServer::Options &)> setUp;
        QString event;
        int code;
        bool mayPass;
    } cases[] = {
        {"4xx", [](auto &o) { o.Replies["RCPT"] = "451 4.3.0 Try again later"; },
         "RecipientDeferred scores@example.org 451 4.3.0 Try again later", 451, true},
        {"4xx in lines", [](auto &o) { o.Replies["RCPT"] = "450-4.2.0 Greylisted\r\n450 4.2.0 Come back soon"; },
         "RecipientDeferred scores@example.org 450 4.2.0 Greylisted 4.2.0 Come back soon", 450, true},
        {"5xx", [](auto &o) { o.RefuseRecipients = {"scores@example.org"}; }, "RecipientNotFound scores@example.org",
         550, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SmtpTestServer::Options options;
        c.setUp(options);
        start(options);
        smtp.Connect();
        events.Names.clear();
        const auto error = ErrorOf([&] { smtp.SendMail(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->ReplyCode(), c.code);
        // A 4xx reply is temporary by the rules of SMTP and may pass; a 5xx reply is final.
        EXPECT_EQ(smtp.FailureMayPass(*error), c.mayPass);
        // The only recipient was turned away before any text was sent, so neither TextSent nor
        // Failure follows.
        EXPECT_EQ(events.Names, QStringList({"SendStart", c.event}));
        EXPECT_TRUE(server.Messages().empty());
        smtp.Disconnect();
    }
}
}
