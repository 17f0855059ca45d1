#include "Outbox.h"

#include "Log.h"
#include "RegularFile.h"
#include "SmtpError.h"
#include "SmtpMessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <QRegularExpression>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

namespace {
constexpr qsizetype MaxLine = 998;  // octets in a line without its CR LF
// A waiting mail claimed by the copy of the program with that process ID.
constexpr QLatin1StringView ClaimMark(".claimed-");

const QRegularExpression &claimPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\.eml\\.claimed-(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

qint64 ownProcess()
{
    return QCoreApplication::applicationPid();
}

bool processRuns(qint64 pid)
{
#ifdef Q_OS_UNIX
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
#else
    return pid == ownProcess();
#endif
}

// A rename that never copies: either the name changes at once, or nothing happens.
bool renameAtOnce(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The address of a header value: the part in the last angle brackets, or the whole value.
QString addressOf(const QByteArray &value)
{
    const qsizetype open = value.lastIndexOf('<');
    if (open < 0)
        return QString::fromLatin1(value.trimmed());
    const qsizetype close = value.indexOf('>', open);
    return close < 0 ? QString() : QString::fromLatin1(value.mid(open + 1, close - open - 1));
}

// No NUL, and every CR and LF stand together as a CR LF.
bool onlyWholeLineEnds(const QByteArray &content)
{
    for (qsizetype i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '\0' || (c == '\r' && (i + 1 == content.size() || content[i + 1] != '\n')) || (c == '\n' && (i == 0 || content[i - 1] != '\r')))
            return false;
    }
    return true;
}

// The header's fields, continuation lines joined, when every line is one a kept mail can hold
// and an empty line ends the header.
std::optional<QByteArrayList> headerFields(const QByteArray &content)
{
    QByteArrayList lines = content.split('\n');
    lines.removeLast();  // what follows the last line end: nothing
    bool inHeader = true;
    QByteArrayList fields;
    for (QByteArray &line : lines) {
        line.chop(1);  // the CR
        if (line.size() > MaxLine)
            return std::nullopt;
        // Transparency: a line of the text that starts with a dot has its dot doubled.
        if (line.startsWith('.') && !line.startsWith(".."))
            return std::nullopt;
        if (!inHeader)
            continue;
        if (line.isEmpty()) {
            inHeader = false;
        } else if (line.startsWith(' ') || line.startsWith('\t')) {
            if (fields.isEmpty())
                return std::nullopt;
            fields.last() += line;
        } else {
            for (const char c : line)
                if (uchar(c) >= 0x80)
                    return std::nullopt;
            if (line.indexOf(':') <= 0)
                return std::nullopt;
            fields << line;
        }
    }
    if (inHeader)
        return std::nullopt;
    return fields;
}

// The sender and recipients of a header that has them, a date and a message ID.
std::optional<TPostMessage> envelopeOf(const QByteArrayList &fields)
{
    QByteArray from, to;
    bool date = false, id = false;
    for (const QByteArray &field : fields) {
        const qsizetype colon = field.indexOf(':');
        const QByteArray name = field.left(colon).trimmed().toLower();
        const QByteArray value = field.mid(colon + 1).trimmed();
        if (name == "from")
            from = value;
        else if (name == "to")
            to = value;
        date = date || (name == "date" && !value.isEmpty());
        id = id || (name == "message-id" && !value.isEmpty());
    }
    if (from.isEmpty() || to.isEmpty() || !date || !id)
        return std::nullopt;

    TPostMessage envelope;
    envelope.FromAddress = addressOf(from);
    for (const QByteArray &recipient : to.split(','))
        envelope.ToAddress << addressOf(recipient);
    try {
        const TPostMessage checked = SmtpMessage::Checked(envelope);
        if (!SmtpMessage::HeaderComplete(checked))
            return std::nullopt;
        return checked;
    } catch (const ESmtpError &) {
        return std::nullopt;
    }
}
}

void TOutbox::SetFolder(const QString &appPath)
{
    folder = appPath + QStringLiteral("outbox/");
}

QString TOutbox::FileName(const QDateTime &utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'")) + u'-'
        + QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".eml");
}

TFileResult TOutbox::Keep(const TWireMail &mail, const QDateTime &utc, QString &kept) const
{
    kept.clear();
    if (!QDir().mkpath(folder))
        return TFileProblem{folder, QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)), {}};
    const QString path = folder + FileName(utc);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return TFileProblem{path, QStringLiteral("Cannot create file %1").arg(QDir::toNativeSeparators(path)),
                            file.errorString()};
    if (file.write(mail.Data) != mail.Data.size() || !file.flush() || !file.commit()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return TFileProblem{path, QStringLiteral("Stream write error (%1)").arg(QDir::toNativeSeparators(path)), why};
    }
    kept = path;
    qCInfo(lcFiles).noquote() << "outbox: kept" << path;
    return {};
}

QString TOutbox::WaitingPath(const QString &claimed)
{
    const qsizetype mark = claimed.lastIndexOf(ClaimMark);
    return mark < 0 ? claimed : claimed.left(mark);
}

QString TOutbox::Claim(const QString &path)
{
    const QString claimed = path + ClaimMark + QString::number(ownProcess());
    return renameAtOnce(path, claimed) ? claimed : QString();
}

void TOutbox::Release(const QString &claimed)
{
    // One that cannot go back stays claimed, and the next run takes it back.
    renameAtOnce(claimed, WaitingPath(claimed));
}

void TOutbox::takeBackDeadClaims() const
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QRegularExpressionMatch claim = claimPattern().match(name);
        if (!claim.hasMatch())
            continue;
        const qint64 pid = claim.captured(1).toLongLong();
        const QString path = folder + name;
        if (pid == ownProcess() || processRuns(pid) || QFileInfo::exists(WaitingPath(path)))
            continue;
        if (renameAtOnce(path, WaitingPath(path)))
            qCInfo(lcFiles).noquote() << "outbox: took back the claim of a copy no longer running:" << path;
    }
}

TOutbox::TScan TOutbox::Scan(const QString &mailbox)
{
    takeBackDeadClaims();
    TScan scan;
    // Everything there, folders, links and pipes too: whatever is not a mail of ours is named.
    const QFileInfoList files = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &info : files) {
        const QString path = info.absoluteFilePath();
        const QString name = info.fileName();
        // A sent mail whose file could not be deleted was renamed to this; a claimed one is
        // another copy's to send; the refused folder is ours.
        if (name.endsWith(QLatin1String(".eml.sent")) || claimPattern().match(name).hasMatch()
            || skipped.contains(path) || (name == QLatin1String("refused") && info.isDir() && !info.isSymLink()))
            continue;
        if (!name.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive)) {
            const QString kind = TRegularFile::NotAFile(path);
            scan.Passed.append({path, kind.isEmpty() ? QStringLiteral("not a mail file") : kind});
            continue;
        }
        const TRegularFile file = TRegularFile::Read(path, MaxSize);
        if (file.Refusal == TRegularFile::TRefusal::Missing)
            continue;  // gone meanwhile: another copy sent it
        const std::optional<TWireMail> mail = file.Ok() ? Parse(file.Bytes) : std::nullopt;
        if (!file.Ok())
            scan.Passed.append({path, file.Reason});
        else if (!mail)
            scan.Passed.append({path, QStringLiteral("not a whole score mail")});
        else if (mail->Recipients.size() != 1 || mail->Recipients[0].compare(mailbox, Qt::CaseInsensitive) != 0)
            scan.Passed.append({path, QStringLiteral("not ours: not addressed to %1 alone").arg(mailbox)});
        else
            scan.Waiting.append({path, *mail});
    }
    for (const TPassed &file : std::as_const(scan.Passed))
        qCInfo(lcFiles).noquote() << "outbox: passed over" << file.Path << "-" << file.Reason;
    return scan;
}

TFileResult TOutbox::Remove(const QString &claimed)
{
    const QString sent = WaitingPath(claimed) + QStringLiteral(".sent");
    if (QFile::remove(claimed) || renameAtOnce(claimed, sent))
        return {};
    // Gone already: nothing left to send again, nothing to ask of the player.
    const QFileInfo info(claimed);
    if (!info.exists() && !info.isSymLink())
        return {};
    skipped.insert(claimed);
    // Skipped from now on: this run never tries it, nor reports it, again.
    return TFileProblem{claimed,
                        QStringLiteral("A kept score was sent, but its file could not be removed from the outbox. It "
                                       "is not sent again while the program runs; please delete it:\r\n%1")
                            .arg(QDir::toNativeSeparators(claimed)),
                        {}};
}

bool TOutbox::FirstReport(const QString &path)
{
    if (reported.contains(path))
        return false;
    reported.insert(path);
    return true;
}

TFileResult TOutbox::MoveToRefused(const QString &claimed)
{
    const QString target = RefusedFolder() + QFileInfo(WaitingPath(claimed)).fileName();
    QString why;
    if (!QDir().mkpath(RefusedFolder()))
        why = QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(RefusedFolder()));
    else if (QFileInfo::exists(target))
        why = QStringLiteral("%1 already exists").arg(QDir::toNativeSeparators(target));
    else if (QFile file(claimed); !file.rename(target))
        why = file.errorString();
    else {
        qCInfo(lcFiles).noquote() << "outbox: refused for good, moved to" << target;
        return {};
    }
    skipped.insert(claimed);
    // Skipped from now on: this run never tries it, nor reports it, again.
    return TFileProblem{claimed,
                        QStringLiteral("A kept score the Zelvix server refused could not be moved out of the "
                                       "outbox:\r\n%1")
                            .arg(QDir::toNativeSeparators(claimed)),
                        why};
}

std::optional<TWireMail> TOutbox::Parse(const QByteArray &data)
{
    // A whole mail ends with the wire terminator; a file cut short does not.
    if (!data.endsWith("\r\n.\r\n"))
        return std::nullopt;
    const QByteArray content = data.chopped(3);
    if (!onlyWholeLineEnds(content))
        return std::nullopt;
    const std::optional<QByteArrayList> fields = headerFields(content);
    if (!fields)
        return std::nullopt;
    const std::optional<TPostMessage> envelope = envelopeOf(*fields);
    if (!envelope)
        return std::nullopt;
    return TWireMail{envelope->FromAddress, envelope->ToAddress, data};
}
