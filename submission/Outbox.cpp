#include "Outbox.h"

#include "DataFolder.h"
#include "Log.h"
#include "RegularFile.h"
#include "SmtpError.h"
#include "SmtpMessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qsizetype MaxLine = 998;  // octets in a line without its CR LF
// A waiting mail claimed by the copy of the program with that process ID.
constexpr QLatin1StringView ClaimMark(".claimed-");

// A mail being written by the copy with that process ID; it takes its name once it is whole.
constexpr QLatin1StringView PartMark(".part-");
// A part file this old that nobody holds was left by a copy that ended while writing it.
constexpr qint64 LeftOverPartSecs = 10;

const QRegularExpression &claimPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\.eml\\.claimed-(\\d+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &partPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\.eml(\\.claimed-\\d+)?\\.part-\\d+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

qint64 ownProcess()
{
    return QCoreApplication::applicationPid();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file of a claim or of a mail being written, opened and locked for as long as the
// descriptor stays open; -1 when another process holds it, it is gone or is no plain file.
int openLocked(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype at = 0;
    while (at < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + at, size_t(data.size() - at));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
    }
    return true;
}

// A new name in the folder is on the disk only once the folder itself is synced.
bool syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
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
    folder = OutboxFolder(appPath);
    refusedFolder = RefusedOutboxFolder(appPath);
}

QString TOutbox::FileName(const QDateTime &utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'")) + u'-'
        + QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".eml");
}

TFileResult TOutbox::Keep(const TWireMail &mail, const QDateTime &utc, QString &kept) const
{
    return write(mail, utc, false, kept, nullptr);
}

TFileResult TOutbox::KeepClaimed(const TWireMail &mail, const QDateTime &utc, TClaim &claim) const
{
    QString kept;
    int lock = -1;
    const TFileResult written = write(mail, utc, true, kept, &lock);
    claim = written.Ok() ? TClaim(kept, lock) : TClaim();
    return written;
}

TFileResult TOutbox::write(const TWireMail &mail, const QDateTime &utc, bool claimed, QString &kept, int *lock) const
{
    kept.clear();
    if (!QDir().mkpath(folder))
        return TFileProblem{folder, QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder)), {}};
    QString path = folder + FileName(utc);
    if (claimed)
        path += ClaimMark + QString::number(ownProcess());
    // Locked while it is written: a scan takes a part file back only from a copy that is gone.
    const QString part = path + PartMark + QString::number(ownProcess());
    const QByteArray partName = QFile::encodeName(part);
    const int fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return TFileProblem{path, QStringLiteral("Cannot create file %1").arg(QDir::toNativeSeparators(path)),
                            systemError(errno)};
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (!writeAll(fd, mail.Data) || ::fsync(fd) != 0
        || ::rename(partName.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString why = systemError(errno);
        ::unlink(partName.constData());
        ::close(fd);
        return TFileProblem{path, QStringLiteral("Stream write error (%1)").arg(QDir::toNativeSeparators(path)), why};
    }
    // Not synced, the new name may still be lost to a power cut; the mail is there all the same.
    if (!syncFolder(folder))
        qCWarning(lcFiles).noquote() << "outbox: the folder could not be synced:" << folder;
    if (lock)
        *lock = fd;
    else
        ::close(fd);
    kept = path;
    qCInfo(lcFiles).noquote() << "outbox: kept" << path;
    return {};
}

QString TOutbox::WaitingPath(const QString &claimed)
{
    const qsizetype mark = claimed.lastIndexOf(ClaimMark);
    return mark < 0 ? claimed : claimed.left(mark);
}

TClaim TOutbox::Claim(const QString &path)
{
    // Locked before the rename: a copy that opened the file as well finds it held, and one
    // that comes after the rename no longer finds it.
    const int lock = openLocked(path);
    if (lock < 0)
        return {};
    const QString claimed = path + ClaimMark + QString::number(ownProcess());
    if (!renameAtOnce(path, claimed)) {
        ::close(lock);
        return {};
    }
    return TClaim(claimed, lock);
}

void TOutbox::Release(TClaim claim)
{
    // One that cannot go back stays claimed; nobody holds it once the lock goes, and the next
    // scan takes it back.
    if (claim)
        renameAtOnce(claim.Path(), WaitingPath(claim.Path()));
}

void TOutbox::Discard(TClaim claim)
{
    if (claim && !QFile::remove(claim.Path()))
        Release(std::move(claim));
}

void TOutbox::takeBackUnheld() const
{
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const bool claim = claimPattern().match(name).hasMatch();
        const bool part = !claim && partPattern().match(name).hasMatch();
        if (!claim && !part)
            continue;
        const QString path = folder + name;
        // A process that holds it is at work on it, whatever its ID says.
        const int lock = openLocked(path);
        if (lock < 0)
            continue;
        const auto unlock = qScopeGuard([lock] { ::close(lock); });
        QString waiting = WaitingPath(path.left(part ? path.lastIndexOf(PartMark) : path.size()));
        if (part) {
            // Ended while it was written: a whole mail goes back to the waiting ones, a cut
            // one was never kept, and nothing of it went out.
            const TRegularFile file = TRegularFile::Read(path, MaxSize);
            if (!file.Ok() || !Parse(file.Bytes)) {
                // One just made may not be locked yet: only an old one is left over for sure.
                if (QFileInfo(path).lastModified().secsTo(QDateTime::currentDateTime()) > LeftOverPartSecs
                    && QFile::remove(path))
                    qCInfo(lcFiles).noquote() << "outbox: removed a mail cut short while it was kept:" << path;
                continue;
            }
        }
        if (QFileInfo::exists(waiting) || !renameAtOnce(path, waiting))
            continue;
        qCInfo(lcFiles).noquote() << "outbox: took back a mail no running copy holds:" << path;
    }
}

TOutbox::TScan TOutbox::Scan(const QString &mailbox)
{
    takeBackUnheld();
    TScan scan;
    // Everything there, folders, links and pipes too: whatever is not a mail of ours is named.
    const QFileInfoList files = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &info : files) {
        const QString path = info.absoluteFilePath();
        const QString name = info.fileName();
        // A sent mail whose file could not be deleted was renamed to this; a claimed one is
        // another copy's to send, a part file another copy's to finish; the refused folder is ours.
        if (name.endsWith(QLatin1String(".eml.sent")) || claimPattern().match(name).hasMatch()
            || partPattern().match(name).hasMatch() || skipped.contains(path)
            || (name == QLatin1String("refused") && info.isDir() && !info.isSymLink()))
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

TFileResult TOutbox::Remove(TClaim claim)
{
    // Deleted while the lock is held: nobody takes it back in between.
    const QString claimed = claim.Path();
    const QString sent = WaitingPath(claimed) + QStringLiteral(".sent");
    if (QFile::remove(claimed) || renameAtOnce(claimed, sent))
        return {};
    // Gone already: nothing left to send again, nothing to ask of the player.
    const QFileInfo info(claimed);
    if (!info.exists() && !info.isSymLink())
        return {};
    // Skipped from now on, under either name: this run never tries it, nor reports it, again.
    skipped.insert(claimed);
    skipped.insert(WaitingPath(claimed));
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

TFileResult TOutbox::MoveToRefused(TClaim claim)
{
    const QString claimed = claim.Path();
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
    // Skipped from now on, under either name: this run never tries it, nor reports it, again.
    skipped.insert(claimed);
    skipped.insert(WaitingPath(claimed));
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

TClaim::TClaim(TClaim &&other) noexcept : path(std::move(other.path)), lock(std::exchange(other.lock, -1))
{
    other.path.clear();
}

TClaim &TClaim::operator=(TClaim &&other) noexcept
{
    if (this != &other) {
        LetGo();
        path = std::move(other.path);
        other.path.clear();
        lock = std::exchange(other.lock, -1);
    }
    return *this;
}

TClaim::~TClaim()
{
    LetGo();
}

void TClaim::LetGo()
{
    if (lock >= 0)
        ::close(lock);
    lock = -1;
    path.clear();
}
