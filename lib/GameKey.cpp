#include "GameKey.h"

#include "Log.h"
#include "NoReplace.h"
#include "RegularFile.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray Header = "TAZMO-ED25519-KEY 1";
const QByteArray SecretLabel = "secret: ";
const QByteArray PublicLabel = "public: ";
constexpr qint64 MaxFileBytes = 4096;

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Overwrites what held key material before its memory is given back.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty()) {
        bytes.detach();
        sodium_memzero(bytes.data(), size_t(bytes.size()));
    }
    bytes.clear();
}

// Strict base64 of exactly `size` bytes.
std::optional<QByteArray> base64Of(QByteArrayView text, qsizetype size)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size || decoded.decoded.toBase64() != text)
        return std::nullopt;
    return decoded.decoded;
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A user's login name, or their number when it has none.
QString userName(uid_t user)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("user %1").arg(user);
}

// Writes all of bytes to fd; false with errno set when that fails.
bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return false;
        }
        done += wrote;
    }
    return true;
}

// The folder part of a path, "." for a bare name.
QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// Makes the rename or link into folder lasting, as far as the file system allows.
void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// How a new key file went: put in place, beaten by another copy that put its own there first,
// or failed.
struct TPlaced {
    enum { Placed, Taken, Failed } Outcome = Failed;
    QString Reason;
};

// The whole file is written and synced under a name of its own (private from the start), then
// moved to the key's name, which fails when that name exists: of copies racing to make the
// key, exactly one wins, and nobody ever reads a key file half written.
TPlaced placeNew(const QByteArray &path, const QByteArray &text)
{
    TPlaced placed;
    const QByteArray folder = folderOf(path);
    QByteArray temporary = folder + "/." + path.mid(path.lastIndexOf('/') + 1) + "-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        placed.Reason = errorText(errno);
        return placed;
    }
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    int error = written ? 0 : errno;
    ::close(fd);
    if (written) {
        switch (MoveWithoutReplacing(temporary, path)) {
        case TNoReplace::Moved:
            placed.Outcome = TPlaced::Placed;
            break;
        case TNoReplace::Taken:
            placed.Outcome = TPlaced::Taken;
            break;
        case TNoReplace::Failed:
            error = errno;
            break;
        }
    }
    // Gone already when it was put in place.
    (void)::unlink(temporary.constData());
    if (placed.Outcome == TPlaced::Placed)
        syncFolder(folder);
    else if (placed.Outcome == TPlaced::Failed)
        placed.Reason = errorText(error);
    return placed;
}

// The three lines of a key file, line ends LF (or CR LF).
bool splitLines(const QByteArray &bytes, QByteArrayView (&lines)[3])
{
    qsizetype start = 0;
    for (QByteArrayView &line : lines) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            return false;
        line = QByteArrayView(bytes).sliced(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        start = end + 1;
    }
    return start == bytes.size();
}
}

TGameKey::TGameKey() = default;

TGameKey::~TGameKey()
{
    wipe(secret);
}

std::optional<TGameKey> TGameKey::fromFileText(const QByteArray &bytes)
{
    QByteArrayView lines[3];
    if (!splitLines(bytes, lines) || lines[0] != QByteArrayView(Header) || !lines[1].startsWith(SecretLabel)
        || !lines[2].startsWith(PublicLabel))
        return std::nullopt;
    std::optional<QByteArray> seed = base64Of(lines[1].sliced(SecretLabel.size()), crypto_sign_SEEDBYTES);
    const std::optional<QByteArray> stated = base64Of(lines[2].sliced(PublicLabel.size()), crypto_sign_PUBLICKEYBYTES);
    if (!seed || !stated)
        return std::nullopt;
    TGameKey key;
    key.secret = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
    QByteArray derived(crypto_sign_PUBLICKEYBYTES, '\0');
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(derived.data()),
                             reinterpret_cast<unsigned char *>(key.secret.data()),
                             reinterpret_cast<const unsigned char *>(seed->constData()));
    wipe(*seed);
    // The public line is a check on the secret one: a changed byte in either shows.
    if (derived != *stated)
        return std::nullopt;
    return key;
}

QByteArray TGameKey::fileText() const
{
    QByteArray seed = secret.first(crypto_sign_SEEDBYTES);
    QByteArray seedText = seed.toBase64();
    QByteArray text = Header + '\n' + SecretLabel + seedText + '\n' + PublicLabel + PublicKey().toBase64() + '\n';
    wipe(seed);
    wipe(seedText);
    return text;
}

TFileValue<TGameKey> TGameKey::Load(const QString &fileName)
{
    if (!sodiumReady())
        return TFileProblem{fileName, QStringLiteral("The signing library could not start"), {}};
    TRefusal refusal = TRefusal::None;
    return load(fileName, refusal);
}

namespace {
// A key copied in by hand, or kept by an older version, is made private before it is used.
void keepPrivate(const QFile &file, const struct stat &status, const QString &fileName)
{
    if ((status.st_mode & 077) == 0)
        return;
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) == 0)
        qCInfo(lcFiles).noquote() << "made private (was" << QString::number(status.st_mode & 0777, 8) + "):" << fileName;
    else
        qCWarning(lcFiles).noquote() << "cannot make private:" << fileName << errorText(errno);
}
}

namespace {
TFileProblem unreadable(const QString &fileName, const QString &reason)
{
    return {fileName, QStringLiteral("Cannot read the key file %1: %2").arg(fileName, reason), reason};
}
}

// Kept whole: each refusal of the key file beside the look that finds it, the secret read once.
TFileValue<TGameKey> TGameKey::load(const QString &fileName, TRefusal &refusal)
{
    refusal = TRefusal::Other;
    QFile file;
    // Unbuffered: no copy of the secret is left in a buffer of Qt's.
    const TRegularFile opened = TRegularFile::Open(fileName, file, QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (opened.Refusal == TRegularFile::TRefusal::Link || opened.Refusal == TRegularFile::TRefusal::NotRegular)
        return TFileProblem{fileName, QStringLiteral("The key file %1 is not a regular file").arg(fileName), opened.Reason};
    if (!opened.Ok())
        return unreadable(fileName, opened.Reason);
    struct stat status {};
    if (::fstat(file.handle(), &status) != 0)
        return unreadable(fileName, errorText(errno));
    // Whoever owns the file could have put any key there, and read the secret too.
    if (status.st_uid != ::geteuid()) {
        refusal = TRefusal::ForeignOwner;
        qCWarning(lcFiles) << "key file of another user" << fileName << status.st_uid;
        return TFileProblem{fileName, QStringLiteral("The key file %1 belongs to another user (%2), so it is not used")
                                          .arg(fileName, userName(status.st_uid)), {}};
    }
    keepPrivate(file, status, fileName);
    QByteArray bytes = file.read(MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        wipe(bytes);
        return unreadable(fileName, file.errorString());
    }
    std::optional<TGameKey> key = bytes.size() > MaxFileBytes ? std::nullopt : fromFileText(bytes);
    wipe(bytes);
    if (!key) {
        // What the file holds is never quoted: it may be most of a secret key.
        qCWarning(lcFiles) << "damaged key file" << fileName;
        return TFileProblem{fileName, QStringLiteral("The key file %1 is damaged").arg(fileName), {}};
    }
    refusal = TRefusal::None;
    return std::move(*key);
}

TFileValue<TGameKey> TGameKey::LoadOrCreate(const QString &fileName)
{
    if (!sodiumReady())
        return TFileProblem{fileName, QStringLiteral("The signing library could not start"), {}};
    const QByteArray path = QFile::encodeName(fileName);
    struct stat status {};
    // Anything at the name, a dangling link too, is the key file: nothing is made in its place.
    TRefusal refusal = TRefusal::None;
    if (::lstat(path.constData(), &status) == 0 || errno != ENOENT)
        return load(fileName, refusal);

    TGameKey made;
    made.secret = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                        reinterpret_cast<unsigned char *>(made.secret.data()));
    QByteArray text = made.fileText();
    const TPlaced placed = placeNew(path, text);
    wipe(text);
    switch (placed.Outcome) {
    case TPlaced::Placed:
        return made;
    case TPlaced::Taken:
        // Another copy of the program made its key first: that one is the install's.
        return load(fileName, refusal);
    case TPlaced::Failed:
        break;
    }
    return TFileProblem{fileName, QStringLiteral("Cannot create the key file %1: %2").arg(fileName, placed.Reason),
                        placed.Reason};
}

QByteArray TGameKey::PublicKey() const
{
    // libsodium's secret key is the seed followed by the public key.
    return secret.size() == crypto_sign_SECRETKEYBYTES ? secret.last(crypto_sign_PUBLICKEYBYTES) : QByteArray();
}

QByteArray TGameKey::Sign(const QByteArray &message) const
{
    if (secret.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()),
                         reinterpret_cast<const unsigned char *>(secret.constData()));
    return signature;
}

bool TGameKey::Verify(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    if (!sodiumReady() || signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       size_t(message.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}

namespace {
const QByteArray KnownHeader = "TAZMO-ED25519-PUBLIC-KEY 1";

// What a new key means for the league, after the sentence that says what happened.
QString leagueMeaning()
{
    return QStringLiteral("\r\nThe league knows a player by the key that first sent their nickname: scores you "
                          "send under a nickname sent with the old key are refused as held by another player, "
                          "until you put the old key file back or send under a new nickname.");
}

std::optional<QByteArray> knownKeyOf(const QByteArray &bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() != 3 || !lines[2].isEmpty())
        return std::nullopt;
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    if (lines[0] != KnownHeader || !lines[1].startsWith(PublicLabel))
        return std::nullopt;
    return base64Of(QByteArrayView(lines[1]).sliced(PublicLabel.size()), crypto_sign_PUBLICKEYBYTES);
}

// Replaces the file whole, private; a failure is logged, nothing more: the key itself is fine.
void remember(const QString &fileName, const QByteArray &publicKey)
{
    QSaveFile file(fileName);
    file.setDirectWriteFallback(false);
    const QByteArray text = KnownHeader + "\r\n" + PublicLabel + publicKey.toBase64() + "\r\n";
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(text) != text.size() || !file.commit()) {
        qCWarning(lcFiles) << "cannot keep the public key in" << fileName << file.errorString();
        file.cancelWriting();
    }
}
}

QStringList KeyIdentityNotices(const QString &dataFolder)
{
    const QString keyFile = dataFolder + QString::fromLatin1(TGameKey::FileName);
    const QString knownFile = dataFolder + QString::fromLatin1(KnownKeyFileName);
    const TRegularFile known = TRegularFile::Read(knownFile, MaxFileBytes);
    if (!known.Ok() && known.Refusal != TRegularFile::TRefusal::Missing)
        return {QStringLiteral("Cannot read %1: %2. A change of your key file cannot be told.").arg(knownFile, known.Reason)};
    const std::optional<QByteArray> knownKey = known.Ok() ? knownKeyOf(known.Bytes) : std::nullopt;
    if (known.Ok() && !knownKey)
        return {QStringLiteral("%1 is damaged, so a change of your key file cannot be told. Move it away to start it "
                               "afresh with the key you have.").arg(knownFile)};

    struct stat status {};
    if (::lstat(QFile::encodeName(keyFile).constData(), &status) != 0 && errno == ENOENT) {
        if (!knownKey)
            return {};
        // Told once: the key made next is remembered as the first one.
        if (!QFile::remove(knownFile))
            qCWarning(lcFiles) << "cannot remove" << knownFile;
        return {QStringLiteral("Your key file %1 is gone: the next score you send is signed with a new key.")
                    .arg(keyFile) + leagueMeaning()};
    }
    if (!sodiumReady())
        return {};
    TGameKey::TRefusal refusal = TGameKey::TRefusal::None;
    const TFileValue<TGameKey> key = TGameKey::load(keyFile, refusal);
    if (!key.Ok())  // a damaged key is told where it is used; one of another user here as well
        return refusal == TGameKey::TRefusal::ForeignOwner ? QStringList{key.Message()} : QStringList{};
    if (!knownKey) {
        remember(knownFile, key->PublicKey());
        return {};
    }
    if (*knownKey == key->PublicKey())
        return {};
    remember(knownFile, key->PublicKey());
    qCInfo(lcFiles) << "the key in" << keyFile << "is not the one remembered";
    return {QStringLiteral("Your key file %1 holds another key than before: the scores you send from now on are "
                           "signed with it.").arg(keyFile) + leagueMeaning()};
}
