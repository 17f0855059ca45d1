#include "SmtpReply.h"

#include "SmtpError.h"
#include "TextCodec.h"

namespace {
// No server needs more for one reply; more means a broken or hostile peer.
constexpr qsizetype MaxReplyBytes = 64 * 1024;

[[noreturn]] void invalidReply()
{
    throw ESmtpError(QStringLiteral("The mail server sent an invalid reply"));
}

// The reply text as readable characters: control bytes would garble an error box.
QString lineText(QByteArrayView bytes)
{
    return TextCodec::ControlsReplaced(QString::fromUtf8(bytes), u' ');
}
}

std::optional<TSmtpReply> TSmtpReplyParser::Take()
{
    TSmtpReply reply;
    qsizetype start = 0;
    while (true) {
        const qsizetype end = buffer.indexOf('\n', start);
        if (end < 0) {
            if (buffer.size() > MaxReplyBytes)
                invalidReply();
            return std::nullopt;
        }
        QByteArrayView line(buffer.constData() + start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        start = end + 1;

        if (line.size() < 3 || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            invalidReply();
        const char d0 = line[0], d1 = line[1], d2 = line[2];
        if (d0 < '2' || d0 > '5' || d1 < '0' || d1 > '9' || d2 < '0' || d2 > '9')
            invalidReply();
        const int code = (d0 - '0') * 100 + (d1 - '0') * 10 + (d2 - '0');
        if (!reply.Lines.isEmpty() && code != reply.Code)
            invalidReply();
        reply.Code = code;
        reply.Lines.append(lineText(line.size() > 4 ? line.sliced(4) : QByteArrayView()));
        if (line.size() == 3 || line[3] == ' ') {
            buffer.remove(0, start);
            return reply;
        }
    }
}
