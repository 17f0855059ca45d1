#include "GameKey.h"

#include "Log.h"
#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <sodium.h>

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

std::optional<TGameKey> TGameKey::load(const QString &fileName, QString &error)
{
    QFile file;
    // Unbuffered: no copy of the secret is left in a buffer of Qt's.
    const TRegularFile opened = TRegularFile::Open(fileName, file, QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (opened.Refusal == TRegularFile::TRefusal::Link || opened.Refusal == TRegularFile::TRefusal::NotRegular) {
        error = QStringLiteral("The key file %1 is not a regular file").arg(fileName);
        return std::nullopt;
    }
    if (!opened.Ok()) {
        error = QStringLiteral("Cannot read the key file %1: %2").arg(fileName, opened.Reason);
        return std::nullopt;
    }
    QByteArray bytes = file.read(MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        wipe(bytes);
        error = QStringLiteral("Cannot read the key file %1: %2").arg(fileName, file.errorString());
        return std::nullopt;
    }
    std::optional<TGameKey> key = bytes.size() > MaxFileBytes ? std::nullopt : fromFileText(bytes);
    wipe(bytes);
    if (!key) {
        // What the file holds is never quoted: it may be most of a secret key.
        error = QStringLiteral("The key file %1 is damaged").arg(fileName);
        qCWarning(lcFiles) << "damaged key file" << fileName;
        return std::nullopt;
    }
    return key;
}

std::optional<TGameKey> TGameKey::LoadOrCreate(const QString &fileName, QString &error)
{
    error.clear();
    if (!sodiumReady()) {
        error = QStringLiteral("The signing library could not start");
        return std::nullopt;
    }
    const QFileInfo info(fileName);
    // A dangling link counts as a file that is there: nothing is made in its place.
    if (info.exists() || info.isSymLink())
        return load(fileName, error);

    TGameKey made;
    made.secret = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                        reinterpret_cast<unsigned char *>(made.secret.data()));

    QSaveFile file(fileName);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("Cannot create the key file %1: %2").arg(fileName, file.errorString());
        return std::nullopt;
    }
    // Private before the secret is written into it.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        error = QStringLiteral("Cannot create the key file %1: %2").arg(fileName, QStringLiteral("cannot make it private"));
        return std::nullopt;
    }
    QByteArray text = made.fileText();
    const bool written = file.write(text) == text.size();
    wipe(text);
    if (!written) {
        file.cancelWriting();
        error = QStringLiteral("Cannot create the key file %1: %2").arg(fileName, file.errorString());
        return std::nullopt;
    }
    // Another copy of the program may have made its key meanwhile: that one stands.
    const QFileInfo again(fileName);
    if (again.exists() || again.isSymLink()) {
        file.cancelWriting();
        return load(fileName, error);
    }
    if (!file.commit()) {
        error = QStringLiteral("Cannot create the key file %1: %2").arg(fileName, file.errorString());
        return std::nullopt;
    }
    return made;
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
