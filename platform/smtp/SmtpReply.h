#pragma once
// Reads the server's replies (RFC 5321 section 4.2): one or more lines "ddd-text" ending with
// "ddd text" or a bare "ddd". Bytes arrive in any pieces; Take() hands out whole replies.
#include <QByteArray>
#include <QStringList>
#include <optional>

struct TSmtpReply {
    int Code = 0;
    QStringList Lines;  // the text of each line, without the code

    QString Text() const { return Lines.join(u' ').trimmed(); }
    bool Is(int klass) const { return Code / 100 == klass; }
};

class TSmtpReplyParser {
public:
    void Feed(const QByteArray &bytes) { buffer += bytes; }
    // The next complete reply, or nothing yet. Throws ESmtpError on a malformed reply.
    std::optional<TSmtpReply> Take();
    bool HasPendingBytes() const { return !buffer.isEmpty(); }
    void Clear() { buffer.clear(); }

private:
    QByteArray buffer;
};
