#pragma once
// A real SMTP server on a free loopback port for tests and benchmarks: Debian's aiosmtpd
// (package python3-aiosmtpd) run by smtp_test_server.py beside this file. Every message it
// accepts and every command it receives can be read back; options make it refuse, stall or
// close at a chosen step, offer STARTTLS and AUTH. Failures to start throw std::runtime_error.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

class QProcess;

class SmtpTestServer {
public:
    // Steps: "GREETING", the command verbs ("EHLO", "HELO", "MAIL", "RCPT", "DATA", "RSET",
    // "QUIT", "STARTTLS", "AUTH") and "TEXT", the final reply to the message text.
    struct Options {
        QStringList RefuseRecipients;    // RCPT answered 550
        QMap<QString, QString> Replies;  // step -> the reply to give instead ("\r\n" for more lines)
        QMap<QString, double> Delays;    // step -> seconds to wait before answering
        QString CloseAt;                 // step at which the server closes the connection
        bool Withhold8BitMime = false;
        QString TlsCert, TlsKey;         // offer STARTTLS with these (PEM files)
        bool RequireTls = false;
        QString AuthUser, AuthPassword;  // accept this login, offered over TLS only
        QStringList AuthMechanisms;      // default: PLAIN and LOGIN
        bool AuthRequired = false;
        bool SilentAfterGreeting = false;  // greet, then never answer anything
        QString PrematureReply;          // sent right after the 354 to DATA, before the text comes
        QMap<QString, int> HugeReply;    // step -> answer it with a 554 reply of about this many bytes
        QString Maildir;                 // also deliver every accepted message into this Maildir, as
                                         // Postfix's local delivery does (bare LF, Return-Path on top)
    };

    // One leaf part of a message as Python's email parser (modern policy) reads it.
    struct Part {
        QString ContentType;  // "text/plain", in lower case
        QString Charset;
        QString FileName;
        QString Disposition;  // "attachment", "inline" or empty
        QString TransferEncoding;
        QByteArray Content;   // after transfer decoding
    };

    struct Message {
        int Session = 0;  // 1 for the first connection, and so on
        QString MailFrom;
        QStringList MailOptions;
        QStringList Recipients;  // the accepted ones
        QByteArray Data;         // the message as received, transparency dots removed
        bool Tls = false;
        QString AuthUser;
        QString Helo;
        bool Extended = false;  // EHLO rather than HELO
        QString FromName;       // the From display name as Python's email parser (modern policy) reads it
        std::vector<Part> Parts;  // its leaf parts in order: the message itself when not multipart
        QStringList Defects;      // what that parser found wrong, in the structure or a header field

        QByteArray Header(const QByteArray &name) const;  // unfolded value, empty when absent
        QByteArray Body() const;                          // what follows the empty line
    };

    struct Command {
        int Session = 0;
        QString Line;  // AUTH shows only its mechanism
        bool Tls = false;
    };

    // A CA and a server certificate it signed for localhost and 127.0.0.1, made with the
    // openssl command line in folder.
    struct Certificates {
        QString CaFile, CertFile, KeyFile;
    };
    static Certificates MakeCertificates(const QString &folder);

    SmtpTestServer();
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer &) = delete;
    SmtpTestServer &operator=(const SmtpTestServer &) = delete;

    void Start();
    void Start(const Options &options);
    void Stop();
    quint16 Port() const { return port; }
    std::vector<Message> Messages() const;
    std::vector<Command> Commands() const;
    QStringList CommandLines() const;  // the command lines alone, in order
    // The steps the conversations reached, in order ("GREETING", "EHLO", ..., "TEXT" once the
    // whole message text is in), each as it began: before its delay or its reply.
    QStringList Steps() const;
    int Sessions() const;              // connections that sent at least one command

private:
    std::unique_ptr<QTemporaryDir> store;
    std::unique_ptr<QProcess> process;
    quint16 port = 0;
};
