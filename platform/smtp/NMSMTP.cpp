#include "NMSMTP.h"

#include "Guard.h"
#include "Log.h"
#include "SmtpMessage.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QPointer>
#include <QSslCipher>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <optional>

namespace {
// The component was destroyed by a handler or by an event that ran while it waited: the
// operation unwinds without touching the object again.
class EComponentGone : public ESmtpError {
public:
    EComponentGone() : ESmtpError(QStringLiteral("The mail component was closed during the operation")) {}
};

// The CA file does not vouch for the relay's certificate: the connection is made once more,
// with the system's trust store as well.
struct ETrustTooNarrow {};

// The system's trust store, read at most once a run, and only by a handshake that needs it.
std::function<QList<QSslCertificate>()> systemTrustSource = [] { return QSslConfiguration::systemCaCertificates(); };
std::optional<QList<QSslCertificate>> systemTrust;

const QList<QSslCertificate> &SystemTrust()
{
    if (!systemTrust)
        systemTrust = systemTrustSource();
    return *systemTrust;
}

// Errors that mean only "no certificate we were given vouches for this chain".
bool IssuerUnknown(const QList<QSslError> &errors)
{
    return !errors.isEmpty() && std::all_of(errors.begin(), errors.end(), [](const QSslError &error) {
        switch (error.error()) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
            return true;
        default:
            return false;
        }
    });
}

ESmtpError cancelledError()
{
    return ESmtpError(QStringLiteral("Connection cancelled"));
}

TTlsMode tlsModeOf(const QString &text)
{
    const QString mode = text.trimmed().toLower();
    if (mode.isEmpty() || mode == u"auto")
        return TTlsMode::Auto;
    if (mode == u"off")
        return TTlsMode::Off;
    // A mistyped mode must not quietly send in the clear.
    return TTlsMode::Required;
}

// The EHLO identity: our address as a literal, which needs no name lookup and tells no more
// than the server already sees.
QByteArray addressLiteral(QHostAddress address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return '[' + QHostAddress(v4).toString().toLatin1() + ']';
    address.setScopeId(QString());
    return "[IPv6:" + address.toString().toLatin1() + ']';
}

QString hostOf(const QString &host)
{
    return host.trimmed();
}
}

TNMSMTP::TNMSMTP(QObject *parent)
    : QObject(parent)
{
}

TNMSMTP::~TNMSMTP()
{
    if (lookupId != -1)
        QHostInfo::abortHostLookup(lookupId);
    if (socket) {
        socket->disconnect(this);
        socket->abort();
    }
    if (waitLoop)
        waitLoop->quit();
}

void TNMSMTP::ApplySettings(const TSettings &settings)
{
    Host = settings.SmtpHost;
    Port = settings.SmtpPort;
    TlsMode = tlsModeOf(settings.TlsMode);
    CaFile = settings.CaFile;
    User = settings.User;
    password = settings.Password;
    ConnectTimeoutMs = settings.ConnectTimeoutMs;
    ReplyTimeoutMs = settings.ReplyTimeoutMs;
    TransferTimeoutMs = settings.TransferTimeoutMs;
    FinalReplyTimeoutMs = settings.FinalReplyTimeoutMs;
}

bool TNMSMTP::Connected() const
{
    return state == TState::Ready && linkOpen;
}

void TNMSMTP::Connect()
{
    runOperation([this] { doConnect(); });
}

void TNMSMTP::SendMail()
{
    runOperation([this] { doSendMail(nullptr); });
}

void TNMSMTP::SendMail(const TWireMail &composed)
{
    runOperation([&] { doSendMail(&composed); });
}

TWireMail TNMSMTP::ComposeMail() const
{
    if (!SmtpMessage::HeaderComplete(PostMessage))
        throw ESmtpError(QStringLiteral("Header incomplete: the mail needs a sender address and a recipient"));
    const TPostMessage mail = SmtpMessage::Checked(PostMessage);
    const SmtpMessage::TComposedMail composed =
        SmtpMessage::Compose(mail, Connected() && features.EightBitMime, QDateTime::currentDateTime());
    return {mail.FromAddress, mail.ToAddress, composed.Header + composed.Text + ".\r\n"};
}

void TNMSMTP::Disconnect()
{
    if (busy) {
        cancel();
        return;
    }
    if (!socket && !disconnectPending)
        return;
    try {
        runOperation([this] { doDisconnect(); });
    } catch (const ESmtpError &) {
        // The server went away first, or the component did: closed either way.
    }
}

template <class Body>
void TNMSMTP::runOperation(Body body)
{
    if (busy)
        return;
    const QPointer<TNMSMTP> self(this);
    busy = true;
    cancelled = false;
    linkFailure = false;
    textUnanswered = false;
    try {
        announceDisconnectNow();  // a connection the server closed before this request
        body();
    } catch (...) {
        if (self)
            finishOperation();
        throw;
    }
    finishOperation();
}

void TNMSMTP::finishOperation()
{
    // A handler's failure can leave a half-open connection or a message text half sent;
    // neither can be continued.
    if (state == TState::Connecting || state == TState::Quitting || transaction == TTransaction::Data)
        closeLink(TLinkEnd::Drop);
    busy = false;
    cancelled = false;
    awaitingAnswer = false;
    announceDisconnectNow();
}

void TNMSMTP::cancel()
{
    cancelled = true;
    if (lookupId != -1)
        QHostInfo::abortHostLookup(lookupId);
    if (socket)
        socket->abort();
    wake();
}

void TNMSMTP::doConnect()
{
    if (Connected())
        return;
    try {
        connectOnce();
    } catch (const ETrustTooNarrow &) {
        // The first connection was ours to drop: nobody is told of it.
        disconnectPending = false;
        wideTrust = true;
        connectOnce();
    }
}

void TNMSMTP::connectOnce()
{
    closeLink(TLinkEnd::Drop);  // what is left of a connection the server closed
    state = TState::Connecting;
    openConnection(resolveHost());

    const TSmtpReply greeting = readReply(QDeadlineTimer(ReplyTimeoutMs));
    if (greeting.Code != 220)
        refused(greeting, TLinkEnd::Quit);
    greet();
    if (TlsMode != TTlsMode::Off && features.StartTls && QSslSocket::supportsSsl()) {
        startTls();
        greet();
    } else if (TlsMode == TTlsMode::Required) {
        fail(TLinkEnd::Quit,
             ESmtpError(QSslSocket::supportsSsl()
                            ? QStringLiteral("TLS is required, but the mail server does not offer STARTTLS")
                            : QStringLiteral("TLS is required, but this system has no TLS support")));
    }
    logIn();
    state = TState::Ready;
    fire(OnConnect);
}

QList<QHostAddress> TNMSMTP::resolveHost()
{
    while (true) {
        const QString host = hostOf(Host);
        QHostAddress numeric;
        if (numeric.setAddress(host))
            return {numeric};
        // Only a well-formed name goes to the resolver.
        const QString name = QString::fromLatin1(QUrl::toAce(host));
        const QList<QHostAddress> addresses = SmtpMessage::IsHostName(name) ? lookUp(name) : QList<QHostAddress>();
        if (!addresses.isEmpty()) {
            fire(OnHostResolved);
            return addresses;
        }
        bool handled = false;
        fire(OnInvalidHost, handled);
        if (!handled) {
            linkFailure = true;
            throw ESmtpError(QStringLiteral("Host not found: %1").arg(host));
        }
    }
}

QList<QHostAddress> TNMSMTP::lookUp(const QString &name)
{
    lookupDone = false;
    lookupAddresses.clear();
    lookupId = QHostInfo::lookupHost(name, this, &TNMSMTP::hostLookedUp);
    const TWake wake = waitFor([this] { return lookupDone; }, QDeadlineTimer(ConnectTimeoutMs));
    if (!lookupDone)
        QHostInfo::abortHostLookup(lookupId);
    lookupId = -1;
    if (wake == TWake::Cancelled)
        connectionFailed(cancelledError().Message());
    return lookupAddresses;
}

void TNMSMTP::hostLookedUp(const QHostInfo &info)
{
    if (info.lookupId() != lookupId)
        return;
    lookupDone = true;
    if (info.error() == QHostInfo::NoError)
        lookupAddresses = info.addresses();
    wake();
}

void TNMSMTP::openConnection(const QList<QHostAddress> &addresses)
{
    const QDeadlineTimer deadline(ConnectTimeoutMs);
    QString reason;
    for (const QHostAddress &address : addresses) {
        qCDebug(lcSmtp).noquote() << "connecting to" << address.toString() << "port" << Port;
        newSocket();
        socket->connectToHost(address, Port);
        const TWake wake = waitFor(
            [this] { return linkOpen || socket->state() == QAbstractSocket::UnconnectedState; }, deadline);
        if (wake == TWake::Cancelled)
            connectionFailed(cancelledError().Message());
        if (linkOpen)
            return;
        if (wake == TWake::TimedOut)
            connectionFailed(QStringLiteral("Connecting to %1 timed out").arg(hostOf(Host)));
        reason = socket->errorString();
    }
    connectionFailed(QStringLiteral("Cannot connect to %1 (port %2): %3").arg(hostOf(Host)).arg(Port).arg(reason));
}

void TNMSMTP::greet()
{
    features = {};
    const QByteArray identity = addressLiteral(socket->localAddress());
    const TSmtpReply ehlo = command("EHLO " + identity);
    if (ehlo.Is(2)) {
        for (const QString &line : ehlo.Lines.mid(1)) {
            const QStringList words = line.toUpper().split(u' ', Qt::SkipEmptyParts);
            const QString keyword = words.value(0);
            if (keyword == u"STARTTLS")
                features.StartTls = true;
            else if (keyword == u"8BITMIME")
                features.EightBitMime = true;
            else if (keyword == u"SIZE")
                features.Size = true;
            else if (keyword == u"AUTH")
                features.Auth = words.mid(1);
        }
        return;
    }
    // HELO is for a server that does not know EHLO; a 4xx reply is a refusal.
    if (!ehlo.Is(5))
        refused(ehlo, TLinkEnd::Quit);
    const TSmtpReply helo = command("HELO " + identity);
    if (!helo.Is(2))
        refused(helo, TLinkEnd::Quit);
}

void TNMSMTP::startTls()
{
    // Read before STARTTLS: a CA file that cannot be read ends the attempt without a handshake.
    QSslConfiguration tls;
    try {
        tls = tlsConfiguration();
    } catch (const ESmtpError &error) {
        fail(TLinkEnd::Quit, error);
    }
    const TSmtpReply reply = command("STARTTLS");
    if (reply.Code != 220)
        refused(reply, TLinkEnd::Quit);
    // Bytes sent after the 220 but before the handshake would later pass for replies
    // that came through TLS.
    if (replies.HasPendingBytes())
        fail(TLinkEnd::Drop, ESmtpError(QStringLiteral("The mail server sent data it should not have before TLS")));
    tlsErrors.clear();
    tlsIssuerUnknown = false;
    socket->setSslConfiguration(tls);
    socket->setPeerVerifyName(QString::fromLatin1(QUrl::toAce(hostOf(Host))));
    socket->startClientEncryption();
    const TWake wake = waitFor([this] { return socket->isEncrypted() || !linkOpen; }, QDeadlineTimer(ReplyTimeoutMs));
    if (wake == TWake::Cancelled)
        fail(TLinkEnd::Drop, cancelledError());
    if (socket->isEncrypted()) {
        qCDebug(lcSmtp).noquote() << "TLS:" << socket->sessionCipher().name() << "with" << hostOf(Host);
        return;
    }
    qCDebug(lcSmtp).noquote() << "TLS failed:" << tlsErrors;
    if (tlsIssuerUnknown && !wideTrust && !CaFile.isEmpty()) {
        closeLink(TLinkEnd::Drop);
        throw ETrustTooNarrow();
    }
    QString reason = tlsErrors;
    if (reason.isEmpty())
        reason = wake == TWake::TimedOut ? QStringLiteral("timed out") : socket->errorString();
    // A bare system has no certificate store at all: say what is missing, not only that the
    // issuer is unknown. The store is read here only after a handshake failed.
    if (tlsIssuerUnknown && SystemTrust().isEmpty())
        reason = QStringLiteral("this system has no CA certificates to check the server's certificate "
                                "with: install the package ca-certificates, or name the relay's CA "
                                "certificate in TAZMO_SMTP_CA_FILE (%1)")
                     .arg(reason);
    fail(TLinkEnd::Drop, ESmtpError(QStringLiteral("The secure connection to the mail server failed: %1").arg(reason)));
}

void TNMSMTP::logIn()
{
    if (User.isEmpty() || password.isEmpty())
        return;
    if (!socket->isEncrypted())
        fail(TLinkEnd::Quit,
             ESmtpError(TlsMode == TTlsMode::Off
                            ? QStringLiteral("The login is sent only over a secure connection, and TLS is turned off")
                            : QStringLiteral("The login is sent only over a secure connection, and the mail server "
                                             "does not offer STARTTLS")));
    TSmtpReply reply;
    if (features.Auth.contains(u"PLAIN")) {
        reply = command("AUTH PLAIN " + ('\0' + User.toUtf8() + '\0' + password.toUtf8()).toBase64());
    } else if (features.Auth.contains(u"LOGIN")) {
        reply = command("AUTH LOGIN");
        if (reply.Code == 334)
            reply = command(User.toUtf8().toBase64());
        if (reply.Code == 334)
            reply = command(password.toUtf8().toBase64());
    } else {
        fail(TLinkEnd::Quit,
             ESmtpError(QStringLiteral("The mail server offers no login method this program knows (PLAIN or LOGIN)")));
    }
    if (reply.Code != 235)
        refused(reply, TLinkEnd::Quit);
}

void TNMSMTP::doSendMail(const TWireMail *composed)
{
    attempt = {};
    if (composed) {
        attempt = *composed;
        ensureConnected();
        resetTransaction();
    } else {
        const TPostMessage mail = completeMail();
        ensureConnected();
        resetTransaction();
        const SmtpMessage::TComposedMail made =
            SmtpMessage::Compose(mail, features.EightBitMime, QDateTime::currentDateTime());
        attempt = {mail.FromAddress, mail.ToAddress, made.Header + made.Text + ".\r\n"};
    }
    // The header ends at the first empty line; the text follows, up to the final dot.
    const qsizetype emptyLine = attempt.Data.indexOf("\r\n\r\n");
    if (emptyLine < 0 || !attempt.Data.endsWith("\r\n.\r\n"))
        throw ESmtpError(QStringLiteral("The mail to send is incomplete"));
    const qsizetype headerEnd = emptyLine + 4;
    const QByteArray header = attempt.Data.left(headerEnd);
    const QByteArray text = attempt.Data.mid(headerEnd).chopped(3);
    bytesSent = 0;
    bytesTotal = text.size();
    fire(OnSendStart);

    // Only a server that takes 8BITMIME was given 8-bit text by Compose.
    const bool eightBit = features.EightBitMime
        && std::any_of(attempt.Data.begin(), attempt.Data.end(), [](char c) { return uchar(c) >= 0x80; });
    openEnvelope(attempt.MailFrom, attempt.Recipients, envelopeParameters(eightBit, header.size() + text.size()), true);
    const TSmtpReply reply = transferText(header, text);
    if (!reply.Is(2)) {
        fire(OnFailure);
        refused(reply, TLinkEnd::Keep);
    }
    fire(OnSuccess);
}

TPostMessage TNMSMTP::completeMail()
{
    if (!SmtpMessage::HeaderComplete(PostMessage)) {
        bool handled = false;
        fire(OnHeaderIncomplete, handled);
        if (!handled || !SmtpMessage::HeaderComplete(PostMessage))
            throw ESmtpError(QStringLiteral("Header incomplete: the mail needs a sender address and a recipient"));
    }
    // The mail is taken as it stands now; changes to PostMessage from here on wait for the next send.
    return SmtpMessage::Checked(PostMessage);
}

void TNMSMTP::ensureConnected()
{
    if (Connected())
        return;
    bool handled = false;
    fire(OnConnectionRequired, handled);
    if (!handled)
        throw ESmtpError(QStringLiteral("Not connected"));
    doConnect();
}

void TNMSMTP::resetTransaction()
{
    if (transaction != TTransaction::Open)
        return;
    const TSmtpReply reset = command("RSET");
    if (!reset.Is(2))
        refused(reset, TLinkEnd::Quit);
    transaction = TTransaction::None;
}

QByteArray TNMSMTP::envelopeParameters(bool eightBit, qsizetype size) const
{
    QByteArray parameters;
    if (eightBit)
        parameters += " BODY=8BITMIME";
    if (features.Size)
        parameters += " SIZE=" + QByteArray::number(size);
    return parameters;
}

void TNMSMTP::openEnvelope(const QString &from, const QStringList &recipients, const QByteArray &parameters,
                           bool announceRefusals)
{
    // A refusal from here on leaves the transaction to be reset before the next mail.
    transaction = TTransaction::Open;
    TSmtpReply reply = command("MAIL FROM:<" + from.toLatin1() + '>' + parameters);
    if (!reply.Is(2))
        refused(reply, TLinkEnd::Keep);

    int accepted = 0;
    TSmtpReply refusal;
    for (const QString &recipient : recipients) {
        reply = command("RCPT TO:<" + recipient.toLatin1() + '>');
        if (reply.Is(2)) {
            ++accepted;
            continue;
        }
        if (reply.Code == 421)
            refused(reply, TLinkEnd::Drop);
        refusal = reply;
        if (!announceRefusals)
            continue;
        if (reply.Is(4))
            fire(OnRecipientDeferred, recipient, QString::number(reply.Code) + u' ' + redacted(reply.Text()));
        else
            fire(OnRecipientNotFound, recipient);
    }
    if (accepted == 0)
        refused(refusal, TLinkEnd::Keep);
}

TSmtpReply TNMSMTP::transferText(const QByteArray &header, const QByteArray &text)
{
    TSmtpReply reply = command("DATA");
    if (reply.Code != 354)
        refused(reply, TLinkEnd::Keep);
    transaction = TTransaction::Data;
    textQueued = false;
    // A reply that came with the 354 answers a text the server has not seen.
    earlyReply = replies.HasPendingBytes();
    const QDeadlineTimer deadline(TransferTimeoutMs);
    // The mail itself holds the player's details: only its size goes into the log.
    qCDebug(lcSmtp).noquote() << "C:" << header.size() + text.size() << "bytes of mail, then \".\"";
    transmit(header, text, deadline);
    if (earlyReply)
        answeredEarly();
    awaitingAnswer = true;
    // Whoever waits for the answer may want to stop waiting: said for every mail.
    fire(OnTextSent);
    reply = readReply(QDeadlineTimer(FinalReplyTimeoutMs));
    awaitingAnswer = false;
    transaction = TTransaction::None;
    return reply;
}

void TNMSMTP::transmit(const QByteArray &header, const QByteArray &text, QDeadlineTimer deadline)
{
    // Large pieces: a score mail goes out in one write, header and final dot included.
    constexpr qsizetype Piece = 64 * 1024;
    QByteArray lead = header;
    qsizetype at = 0;
    do {
        const QByteArray piece = text.mid(at, Piece);
        at += piece.size();
        if (earlyReply)
            answeredEarly();
        // From here on a reply is an answer only once every byte has left.
        textQueued = at >= text.size();
        writeFlushed(lead + piece + (textQueued ? QByteArray(".\r\n") : QByteArray()), deadline);
        lead.clear();
        if (!piece.isEmpty()) {
            bytesSent += piece.size();
            fire(OnPacketSent, qint64(bytesSent), qint64(bytesTotal));
        }
    } while (at < text.size());
}

void TNMSMTP::writeFlushed(const QByteArray &bytes, QDeadlineTimer deadline)
{
    if (cancelled || !linkOpen)
        lostLink(cancelled ? TWake::Cancelled : TWake::Done, QString());
    socket->write(bytes);
    const TWake wake = waitFor(
        [this] { return !linkOpen || earlyReply || socket->bytesToWrite() + socket->encryptedBytesToWrite() == 0; },
        deadline);
    if (earlyReply)
        answeredEarly();
    if (wake != TWake::Done || !linkOpen)
        lostLink(wake, QStringLiteral("Sending the mail timed out"));
}

void TNMSMTP::doDisconnect()
{
    if (Connected()) {
        state = TState::Quitting;
        try {
            command("QUIT");
        } catch (const EComponentGone &) {
            throw;
        } catch (const ESmtpError &) {
            // Gone before it answered: closed all the same.
        }
    }
    closeLink(TLinkEnd::Drop);
}

TSmtpReply TNMSMTP::command(const QByteArray &line)
{
    sendLine(line);
    return readReply(QDeadlineTimer(ReplyTimeoutMs));
}

void TNMSMTP::sendLine(const QByteArray &line)
{
    // Commands are built from checked parts; this is the last guard before the wire.
    if (line.contains('\r') || line.contains('\n') || line.contains('\0'))
        throw ESmtpError(QStringLiteral("A command with a line break was not sent"));
    if (cancelled || !linkOpen)
        lostLink(cancelled ? TWake::Cancelled : TWake::Done, QString());
    replies.Clear();  // whatever came unasked is no answer to this command
    // Through the redaction: a login line never shows its password, in any of its forms.
    qCDebug(lcSmtp).noquote() << "C:" << redacted(QString::fromLatin1(line));
    socket->write(line + "\r\n");
}

TSmtpReply TNMSMTP::readReply(QDeadlineTimer deadline)
{
    std::optional<TSmtpReply> reply;
    QString invalid;
    const TWake wake = waitFor(
        [&] {
            try {
                reply = replies.Take();
            } catch (const ESmtpError &error) {
                invalid = error.Message();
            }
            return reply.has_value() || !invalid.isEmpty() || !linkOpen;
        },
        deadline);
    if (!invalid.isEmpty())
        fail(TLinkEnd::Drop, ESmtpError(invalid));
    if (reply && wake != TWake::Cancelled) {
        qCDebug(lcSmtp).noquote() << "S:" << reply->Code << redacted(reply->Text());
        return *reply;
    }
    lostLink(wake, QStringLiteral("The mail server did not answer in time"));
}

void TNMSMTP::answeredEarly()
{
    // Whatever it says, it was not said to the whole mail: nothing counts as delivered.
    fail(TLinkEnd::Drop, ESmtpError(QStringLiteral("The mail server answered before it had the whole message")));
}

void TNMSMTP::refused(const TSmtpReply &reply, TLinkEnd end)
{
    // 421: the server is closing the connection anyway.
    fail(reply.Code == 421 ? TLinkEnd::Drop : end, ESmtpError(reply.Code, redacted(reply.Text())));
}

void TNMSMTP::fail(TLinkEnd end, const ESmtpError &error)
{
    if (end != TLinkEnd::Keep)
        closeLink(end);
    throw error;
}

void TNMSMTP::connectionFailed(const QString &reason)
{
    qCDebug(lcSmtp).noquote() << "connection failed:" << reason;
    linkFailure = true;
    closeLink(TLinkEnd::Drop);
    fire(OnConnectionFailed);
    throw ESmtpError(reason);
}

void TNMSMTP::lostLink(TWake wake, const QString &timedOut)
{
    linkFailure = wake != TWake::Cancelled;
    // The server may have taken the mail before anything was heard of it.
    textUnanswered = awaitingAnswer;
    if (wake == TWake::Cancelled)
        fail(TLinkEnd::Drop, cancelledError());
    if (!linkOpen)
        fail(TLinkEnd::Drop, ESmtpError(QStringLiteral("The mail server closed the connection")));
    fail(TLinkEnd::Drop, ESmtpError(timedOut));
}

QString TNMSMTP::redacted(QString text) const
{
    if (password.isEmpty())
        return text;
    const QByteArray secret = password.toUtf8();
    for (const QByteArray &form : {secret, secret.toBase64(), ('\0' + User.toUtf8() + '\0' + secret).toBase64()})
        text.replace(QString::fromUtf8(form), QStringLiteral("********"));
    return text;
}

QSslConfiguration TNMSMTP::tlsConfiguration() const
{
    // Without a CA file, Qt looks up the system's roots one by one as a handshake needs them.
    // With one, the CA file alone is tried first: reading the whole system store costs far
    // more than the handshake itself, and a relay with its own CA is what the file is for.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    if (!CaFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(CaFile, QSsl::Pem);
        if (extra.isEmpty())
            throw ESmtpError(QStringLiteral("Cannot read the CA certificates in %1").arg(CaFile));
        tls.setCaCertificates(wideTrust ? SystemTrust() + extra : extra);
    }
    return tls;
}

void TNMSMTP::SetSystemTrustSource(std::function<QList<QSslCertificate>()> source)
{
    systemTrustSource = source ? std::move(source) : [] { return QSslConfiguration::systemCaCertificates(); };
    systemTrust.reset();
}

TNMSMTP::TWake TNMSMTP::waitFor(const std::function<bool()> &done, QDeadlineTimer deadline)
{
    const QPointer<TNMSMTP> self(this);
    while (!cancelled && !done()) {
        if (deadline.hasExpired())
            return TWake::TimedOut;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        if (!deadline.isForever())
            timer.start(int(qMin<qint64>(deadline.remainingTime(), INT_MAX)));
        waitLoop = &loop;
        loop.exec();
        if (!self)
            throw EComponentGone();
        waitLoop = nullptr;
    }
    return cancelled ? TWake::Cancelled : TWake::Done;
}

void TNMSMTP::wake()
{
    if (waitLoop)
        waitLoop->quit();
}

template <class Handler, class... Args>
void TNMSMTP::fire(const Handler &event, Args &&...args)
{
    if (!event)
        return;
    const QPointer<TNMSMTP> self(this);
    const Handler handler = event;  // the handler may replace the event or destroy the component
    handler(std::forward<Args>(args)...);
    if (!self)
        throw EComponentGone();
}

void TNMSMTP::announceDisconnect()
{
    if (busy || !disconnectPending)
        return;
    disconnectPending = false;
    // Delivered from the event loop: the handler's failure goes to the error box.
    if (const auto handler = OnDisconnect)
        Guard([&] { handler(); });
}

void TNMSMTP::announceDisconnectNow()
{
    if (!disconnectPending)
        return;
    disconnectPending = false;
    if (const auto handler = OnDisconnect)
        handler();
}

void TNMSMTP::newSocket()
{
    dropSocket(TLinkEnd::Drop);
    socket = new QSslSocket(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QSslSocket::connected, this, &TNMSMTP::socketConnected);
    connect(socket, &QSslSocket::disconnected, this, &TNMSMTP::socketDisconnected);
    connect(socket, &QSslSocket::readyRead, this, &TNMSMTP::socketReadyRead);
    connect(socket, &QSslSocket::errorOccurred, this, &TNMSMTP::wake);
    connect(socket, &QSslSocket::bytesWritten, this, &TNMSMTP::wake);
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &TNMSMTP::wake);
    connect(socket, &QSslSocket::encrypted, this, &TNMSMTP::wake);
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        QStringList texts;
        for (const QSslError &error : errors)
            texts.append(error.errorString());
        tlsErrors = texts.join(u"; ");
        tlsIssuerUnknown = IssuerUnknown(errors);
        wake();
    });
}

void TNMSMTP::dropSocket(TLinkEnd end)
{
    if (!socket)
        return;
    socket->disconnect(this);
    if (end == TLinkEnd::Quit && linkOpen) {
        // A courtesy to the server; its answer does not matter once we are leaving.
        socket->write("QUIT\r\n");
        socket->flush();
        socket->disconnectFromHost();
    }
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
}

void TNMSMTP::closeLink(TLinkEnd end)
{
    dropSocket(end);
    linkClosed();
}

void TNMSMTP::linkClosed()
{
    if (linkOpen)
        disconnectPending = true;
    linkOpen = false;
    state = TState::Disconnected;
    transaction = TTransaction::None;
    features = {};
    replies.Clear();
}

void TNMSMTP::socketConnected()
{
    linkOpen = true;
    wake();
}

void TNMSMTP::socketDisconnected()
{
    linkClosed();
    wake();
    if (!busy)
        QMetaObject::invokeMethod(this, &TNMSMTP::announceDisconnect, Qt::QueuedConnection);
}

void TNMSMTP::socketReadyRead()
{
    const QByteArray bytes = socket->readAll();
    // Between operations nobody waits for a reply: what comes unasked is dropped.
    if (busy) {
        if (transaction == TTransaction::Data && !bytes.isEmpty()
            && (!textQueued || socket->bytesToWrite() + socket->encryptedBytesToWrite() > 0))
            earlyReply = true;
        replies.Feed(bytes);
        wake();
    }
}

TWireMail TNMSMTP::WireMail() const
{
    if (!attempt.IsEmpty())
        return attempt;
    const TPostMessage mail = SmtpMessage::Checked(PostMessage);
    const SmtpMessage::TComposedMail composed = SmtpMessage::Compose(mail, false, QDateTime::currentDateTime());
    return {mail.FromAddress, mail.ToAddress, composed.Header + composed.Text + ".\r\n"};
}

bool TNMSMTP::SendWire(const TWireMail &mail)
{
    if (busy)
        return false;
    runOperation([&] { doSendWire(mail); });
    return true;
}

bool TNMSMTP::FailureMayPass(const ESmtpError &error) const
{
    if (error.ReplyCode() != 0)
        return error.ReplyCode() / 100 == 4;
    return linkFailure || textUnanswered;
}

void TNMSMTP::doSendWire(const TWireMail &mail)
{
    if (!Connected()) {
        linkFailure = true;
        throw ESmtpError(QStringLiteral("Not connected"));
    }
    if (!mail.Data.endsWith("\r\n.\r\n"))
        throw ESmtpError(QStringLiteral("The kept mail is incomplete"));
    resetTransaction();
    // A mail kept in 8-bit form was made for a server that took 8BITMIME.
    const bool eightBit = std::any_of(mail.Data.begin(), mail.Data.end(), [](char c) { return uchar(c) >= 0x80; });
    openEnvelope(mail.MailFrom, mail.Recipients, envelopeParameters(eightBit && features.EightBitMime, mail.Data.size() - 3),
                 false);
    // The kept bytes end with the final dot already.
    const TSmtpReply reply = transferText(mail.Data.chopped(3), QByteArray());
    if (!reply.Is(2))
        refused(reply, TLinkEnd::Keep);
}
