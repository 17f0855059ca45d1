#pragma once
// The mail component of the submission window: an SMTP client (RFC 5321) on Qt Network.
// Every operation blocks its caller but keeps the window's events flowing in a nested event
// loop, so the window stays live; a request that comes while an operation runs is ignored.
// Failures end the operation with ESmtpError, which keeps the server's reply code and text.
//
// Transport security: STARTTLS whenever the server offers it (unless TlsMode is Off), with
// the certificate checked against the system's trust store and CaFile; TlsMode Required
// refuses to go on in the clear. Auto gives way to an attacker who strips the STARTTLS offer. A login (AUTH PLAIN or LOGIN) is made only when User and a
// password are set, and only over TLS. The password is never shown, logged or kept in errors.
#include "Settings.h"
#include "SmtpError.h"
#include "SmtpReply.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <functional>

class QEventLoop;
class QHostInfo;
class QSslSocket;

// A file that travels with the mail's text, its bytes exactly as given.
struct TAttachment {
    QString FileName;        // the name a mail reader offers to save it under (plain ASCII)
    QByteArray ContentType;  // "type/subtype"
    QByteArray Data;
};

struct TPostMessage {
    QString FromAddress;
    QString FromName;
    QStringList ToAddress;
    QString Subject;
    QStringList Body;  // plain-text lines; line ends and leading dots are taken care of
    // After the text, in this order (multipart/mixed); without any the mail is plain text.
    QList<TAttachment> Attachments = {};
};

// A mail as it goes on the wire: the envelope, and the header, the empty line, the body as
// transmitted (dot-stuffed, CR LF line ends) and the closing ".\r\n".
struct TWireMail {
    QString MailFrom;
    QStringList Recipients;
    QByteArray Data;

    bool IsEmpty() const { return Data.isEmpty(); }
};

enum class TTlsMode { Auto, Required, Off };

class TNMSMTP : public QObject {
    Q_OBJECT

public:
    explicit TNMSMTP(QObject *parent = nullptr);
    ~TNMSMTP() override;

    // The server's port and host name or address.
    quint16 Port = 25;
    QString Host;
    TPostMessage PostMessage;

    TTlsMode TlsMode = TTlsMode::Auto;
    QString CaFile;  // an extra trusted CA certificate (PEM), besides the system's
    QString User;
    int ConnectTimeoutMs = 15000;   // the host lookup, and then opening the connection
    int ReplyTimeoutMs = 30000;     // each reply of the server
    int TransferTimeoutMs = 60000;  // the message text going out
    // The server's answer to the end of the message text: RFC 5321 gives it 10 minutes, and a
    // client that gives up sooner may see a mail it was told nothing of delivered later.
    int FinalReplyTimeoutMs = 600000;
    void SetPassword(const QString &password) { this->password = password; }
    // Host, port and the transport settings above. An unknown TLS mode counts as "required".
    void ApplySettings(const TSettings &settings);
    // Where the system's trust store is read from (the system's own when null); for tests.
    static void SetSystemTrustSource(std::function<QList<QSslCertificate>()> source);

    bool Connected() const;
    bool Busy() const { return busy; }
    // Looks up the host, opens the connection, and completes the greeting, EHLO (or HELO),
    // STARTTLS and the login. Does nothing when connected.
    void Connect();
    // Sends PostMessage as one mail; asks OnConnectionRequired first when not connected.
    void SendMail();
    // The mail PostMessage holds, made now as SendMail makes it: checked, with its Date and
    // Message-ID, in 8-bit form only when the open connection's server takes that. Fires no
    // event; fails with ESmtpError when the header is incomplete or a part cannot go.
    TWireMail ComposeMail() const;
    // Sends a mail made by ComposeMail, byte for byte, as SendMail sends PostMessage: the same
    // events, and the connection asked for first when there is none.
    void SendMail(const TWireMail &composed);
    // QUIT, then close. While an operation runs, it cancels that operation instead.
    // Never throws: a server that has already gone is what a disconnect wants anyway.
    void Disconnect();
    // The message text of the mail in progress as transmitted, header lines not counted.
    qint64 BytesSent() const { return bytesSent; }
    qint64 BytesTotal() const { return bytesTotal; }

    // The mail of the last SendMail in wire form, with its Date and Message-ID: the bytes it
    // sent or was about to send, or, when it failed before its text was made, PostMessage
    // made now, in 7-bit form so that any server takes it.
    TWireMail WireMail() const;
    // Sends a mail already in wire form over the open connection, without events but
    // OnTextSent, which begins the wait for the server's answer to it. Returns
    // false, sending nothing, while another operation runs; fails with ESmtpError as SendMail.
    bool SendWire(const TWireMail &mail);
    // Whether a failure of the last operation may pass: a 4xx reply, or the connection could
    // not be opened, was lost or timed out, or the operation ended (even cancelled) while it
    // waited for the answer to a whole message text. A 5xx reply or a local reason is for good.
    bool FailureMayPass(const ESmtpError &error) const;

    std::function<void()> OnHostResolved, OnConnect, OnDisconnect, OnSendStart, OnSuccess, OnFailure,
        OnConnectionFailed;
    std::function<void(bool &Handled)> OnInvalidHost, OnConnectionRequired, OnHeaderIncomplete;
    std::function<void(const QString &Recipient)> OnRecipientNotFound;  // refused for good (5xx)
    // The server asked to try this recipient again later (4xx); Reply is its code and text.
    std::function<void(const QString &Recipient, const QString &Reply)> OnRecipientDeferred;
    // The whole message text has gone out; the server's answer may take FinalReplyTimeoutMs,
    // and a Disconnect meanwhile leaves a failure that may pass.
    std::function<void()> OnTextSent;
    std::function<void(qint64 Sent, qint64 Total)> OnPacketSent;

private:
    enum class TState { Disconnected, Connecting, Ready, Quitting };
    enum class TWake { Done, TimedOut, Cancelled };
    enum class TLinkEnd { Keep, Quit, Drop };  // what a failure does to the connection
    enum class TTransaction { None, Open, Data };
    struct TFeatures {
        bool StartTls = false, EightBitMime = false, Size = false;
        QStringList Auth;
    };

    template <class Body> void runOperation(Body body);
    void finishOperation();
    void doConnect();
    void connectOnce();
    void doSendMail(const TWireMail *composed);
    void doDisconnect();
    void doSendWire(const TWireMail &mail);
    void cancel();

    QList<QHostAddress> resolveHost();
    QList<QHostAddress> lookUp(const QString &name);
    void openConnection(const QList<QHostAddress> &addresses);
    void greet();
    void startTls();
    void logIn();
    TPostMessage completeMail();
    void ensureConnected();
    void resetTransaction();
    QByteArray envelopeParameters(bool eightBit, qsizetype size) const;
    void openEnvelope(const QString &from, const QStringList &recipients, const QByteArray &parameters,
                      bool announceRefusals);
    TSmtpReply transferText(const QByteArray &header, const QByteArray &text);
    void transmit(const QByteArray &header, const QByteArray &text, QDeadlineTimer deadline);
    void writeFlushed(const QByteArray &bytes, QDeadlineTimer deadline);

    TSmtpReply command(const QByteArray &line);
    void sendLine(const QByteArray &line);
    TSmtpReply readReply(QDeadlineTimer deadline);
    [[noreturn]] void refused(const TSmtpReply &reply, TLinkEnd end);
    [[noreturn]] void answeredEarly();
    [[noreturn]] void fail(TLinkEnd end, const ESmtpError &error);
    [[noreturn]] void connectionFailed(const QString &reason);
    [[noreturn]] void lostLink(TWake wake, const QString &timedOut);
    QString redacted(QString text) const;
    QSslConfiguration tlsConfiguration() const;

    TWake waitFor(const std::function<bool()> &done, QDeadlineTimer deadline);
    void wake();
    template <class Handler, class... Args> void fire(const Handler &event, Args &&...args);
    void announceDisconnect();
    void announceDisconnectNow();

    void newSocket();
    void dropSocket(TLinkEnd end);
    void closeLink(TLinkEnd end);
    void linkClosed();
    void socketConnected();
    void socketDisconnected();
    void socketReadyRead();
    void hostLookedUp(const QHostInfo &info);

    QSslSocket *socket = nullptr;
    QEventLoop *waitLoop = nullptr;
    TSmtpReplyParser replies;
    TFeatures features;
    TState state = TState::Disconnected;
    TTransaction transaction = TTransaction::None;
    bool busy = false;
    bool cancelled = false;
    bool linkOpen = false;            // the TCP connection is up
    bool disconnectPending = false;   // OnDisconnect is owed for a connection that closed
    QString tlsErrors;
    bool tlsIssuerUnknown = false;  // the handshake failed only for want of a trusted issuer
    bool wideTrust = false;         // the CA file did not vouch for the relay: trust the system's store too
    int lookupId = -1;
    bool lookupDone = false;
    QList<QHostAddress> lookupAddresses;
    qint64 bytesSent = 0;
    qint64 bytesTotal = 0;
    bool textQueued = false;  // the last piece of the message text, final dot included, is written
    bool earlyReply = false;  // the server spoke while the message text was still going out
    QString password;
    TWireMail attempt;         // the wire form of the last SendMail, once it was made
    bool linkFailure = false;  // the last operation failed for want of a working connection
    bool awaitingAnswer = false;  // the whole message text is out; its answer is awaited
    bool textUnanswered = false;  // the last operation ended while it awaited that answer
};
