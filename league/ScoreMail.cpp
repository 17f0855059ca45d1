#include "ScoreMail.h"

#include "Mime.h"

#include <algorithm>
#include <array>
#include <climits>

namespace {
const QString RecordName = QStringLiteral("tazmo-game.json");
const QString SignatureName = QStringLiteral("tazmo-game.sig");
constexpr int SignatureBytes = 64;
// How far into a mail that cannot be read its header is looked for.
constexpr qsizetype HeaderOnlyBytes = 1024 * 1024;
// What is read of a field shown cut to 400 characters: room for them all in encoded words.
constexpr qsizetype ShownFieldBytes = 16 * 1024;

void readEnvelope(const TMimePart &top, TScoreMail &mail)
{
    mail.MessageId = top.Field("message-id", 998);
    mail.From = Mime::DecodeWords(top.Field("from", ShownFieldBytes)).left(400);
    mail.Subject = Mime::DecodeWords(top.Field("subject", ShownFieldBytes)).left(400);
    mail.Date = QString::fromLatin1(top.Field("date", 100));
}

// The fields that name a mail (Message-ID, From, Subject, Date) from a header that cannot be
// read as a whole: too large, damaged or cut short. Each line is looked at once and only those
// fields are kept, each only as long as it is shown, so a huge field before the Message-ID does
// not hide it. A line cut short at the end is left out.
TMimePart envelopeFields(QByteArrayView head)
{
    static constexpr std::array<QByteArrayView, 4> Wanted{"message-id", "from", "subject", "date"};
    TMimePart top;
    qsizetype at = 0;
    if (head.startsWith("From ")) {  // a delivery agent's mbox line
        at = head.indexOf('\n') + 1;
        if (at == 0)
            return top;
    }
    qsizetype current = -1;  // the field being unfolded, when it is one of those kept
    while (at < head.size()) {
        const qsizetype lf = head.indexOf('\n', at);
        if (lf < 0)
            break;
        QByteArrayView line = head.sliced(at, lf - at);
        at = lf + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        if (line[0] == ' ' || line[0] == '\t') {
            if (current >= 0) {
                QByteArray &value = top.Fields[size_t(current)].second;
                value += line.first(std::min(line.size(), std::max<qsizetype>(0, ShownFieldBytes - value.size())));
            }
            continue;
        }
        current = -1;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.first(colon).trimmed().toByteArray().toLower();
        if (std::find(Wanted.begin(), Wanted.end(), QByteArrayView(name)) == Wanted.end() || top.Has(name))
            continue;
        const QByteArrayView value = line.sliced(colon + 1);
        top.Fields.emplace_back(name, value.first(std::min(value.size(), ShownFieldBytes)).toByteArray());
        current = qsizetype(top.Fields.size()) - 1;
    }
    return top;
}

TScoreMail refused(TScoreMail mail, const QString &reason)
{
    mail.Kind = TScoreMail::TKind::Refused;
    mail.Reason = reason;
    return mail;
}

QString firstLine(const QString &text)
{
    qsizetype end = text.indexOf(u'\n');
    QString line = end < 0 ? text : text.left(end);
    if (line.endsWith(u'\r'))
        line.chop(1);
    return line;
}

// The signature as the part holds it after transfer decoding: base64 text, or the raw bytes.
std::optional<QByteArray> signatureOf(const QByteArray &content)
{
    if (auto decoded = Mime::DecodeBase64(content.trimmed()); decoded && decoded->size() == SignatureBytes)
        return decoded;
    if (content.size() == SignatureBytes)
        return content;
    return std::nullopt;
}

const TMimePart *partNamed(const std::vector<TMimePart> &parts, const QString &name, QByteArrayView type)
{
    for (const TMimePart &part : parts)
        if (part.FileName().compare(name, Qt::CaseInsensitive) == 0)
            return &part;
    for (const TMimePart &part : parts)
        if (part.ContentType() == type && part.FileName().isEmpty())
            return &part;
    return nullptr;
}
}

bool TScoreMail::ParseScoreLine(const QString &line, int32_t &total, QString &nickname)
{
    static const QString by = QStringLiteral(" by : ");
    // A transport may have dropped the blank after the colon of an empty nickname.
    const QString whole = line.endsWith(QLatin1String(" by :")) ? line + u' ' : line;
    const qsizetype at = whole.indexOf(by);
    if (at < 0)
        return false;
    const QString number = whole.left(at).trimmed();
    qsizetype digits = number.startsWith(u'-') ? 1 : 0;
    if (number.size() == digits || number.size() - digits > 10)
        return false;
    for (qsizetype i = digits; i < number.size(); ++i)
        if (number[i] < u'0' || number[i] > u'9')
            return false;
    bool ok = false;
    const qlonglong value = number.toLongLong(&ok);
    if (!ok || value < INT32_MIN || value > INT32_MAX)
        return false;
    total = int32_t(value);
    nickname = whole.mid(at + by.size()).trimmed();
    return true;
}

// Kept whole: the score mail's parts taken in the order the sender writes them.
TScoreMail TScoreMail::Read(QByteArrayView bytes)
{
    TScoreMail mail;
    QString error;
    // Nothing is copied of the parts: what is kept of them is decoded into bytes of its own.
    const auto top = Mime::ParseInPlace(bytes, error);
    if (!top) {
        // Who sent it and its ID, as far as its header can be read: the refusal names them.
        mail = ReadHeaderOnly(bytes.first(std::min<qsizetype>(bytes.size(), HeaderOnlyBytes)));
        return refused(std::move(mail), QStringLiteral("damaged mail: ") + error);
    }
    readEnvelope(*top, mail);

    const QByteArray type = top->ContentType();
    const TMimePart *text = nullptr;
    const TMimePart *record = nullptr;
    const TMimePart *signature = nullptr;
    if (type == "text/plain") {
        text = &*top;
    } else if (type == "multipart/mixed") {
        if (top->Parts.empty() || top->Parts.front().ContentType() != "text/plain")
            return refused(std::move(mail), QStringLiteral("not a score mail"));
        text = &top->Parts.front();
        record = partNamed(top->Parts, RecordName, "application/json");
        signature = partNamed(top->Parts, SignatureName, "application/octet-stream");
    } else {
        return refused(std::move(mail), QStringLiteral("not a score mail"));
    }

    // Only what is decoded costs memory: the parts read draw on the mail's budget together.
    TDecodeBudget budget;
    const auto body = text->Text(error, &budget);
    if (!body)
        return refused(std::move(mail), QStringLiteral("damaged mail: ") + error);
    mail.FirstLine = firstLine(*body).left(400);
    int32_t total = 0;
    if (!ParseScoreLine(mail.FirstLine, total, mail.TextNickname))
        return refused(std::move(mail), QStringLiteral("not a score mail"));
    mail.TextTotal = total;

    if (!record && !signature) {
        mail.Kind = TKind::TextOnly;
        return mail;
    }
    if (!record)
        return refused(std::move(mail), QStringLiteral("a signature without its record"));
    if (!signature)
        return refused(std::move(mail), QStringLiteral("a record without its signature"));
    const auto json = record->Decoded(error, &budget);
    if (!json)
        return refused(std::move(mail), QStringLiteral("damaged mail: ") + error);
    const auto sigContent = signature->Decoded(error, &budget);
    if (!sigContent)
        return refused(std::move(mail), QStringLiteral("damaged mail: ") + error);
    const auto sig = signatureOf(*sigContent);
    if (!sig)
        return refused(std::move(mail), QStringLiteral("a signature that is not an Ed25519 signature"));
    mail.Json = *json;
    mail.Signature = *sig;
    mail.Kind = TKind::Signed;
    return mail;
}

TScoreMail TScoreMail::ReadHeaderOnly(QByteArrayView head)
{
    TScoreMail mail;
    readEnvelope(envelopeFields(head), mail);
    return mail;
}
