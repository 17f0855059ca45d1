#pragma once
// The install's Ed25519 key pair, kept in the data folder as "Tazmo.key" (mode 0600). The
// secret key never leaves this class: not in a mail, a log, a box or a test's output.
#include "FileResult.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class TGameKey {
public:
    static constexpr const char *FileName = "Tazmo.key";  // in the data folder

    ~TGameKey();  // wipes the secret from memory
    TGameKey(const TGameKey &) = default;
    TGameKey(TGameKey &&) = default;
    TGameKey &operator=(const TGameKey &) = default;
    TGameKey &operator=(TGameKey &&) = default;

    // The key pair in fileName, made and written first (0600) when there is no file; a file
    // that exists is never overwritten, and of copies of the program making it at once exactly
    // one wins and the others read its key. A file of this user readable by others is made
    // private first (logged). The problem instead when the file cannot be read or made, or
    // belongs to another user.
    static TFileValue<TGameKey> LoadOrCreate(const QString &fileName);

    // The key pair in fileName as it is; never makes one.
    static TFileValue<TGameKey> Load(const QString &fileName);

    QByteArray PublicKey() const;                    // 32 raw bytes
    QByteArray Sign(const QByteArray &message) const;  // detached signature, 64 raw bytes
    static bool Verify(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey);

private:
    TGameKey();
    enum class TRefusal { None, ForeignOwner, Other };
    static TFileValue<TGameKey> load(const QString &fileName, TRefusal &refusal);
    friend QStringList KeyIdentityNotices(const QString &dataFolder);
    // The key file: a header line, the 32-byte seed and the public key, each in base64.
    static std::optional<TGameKey> fromFileText(const QByteArray &bytes);
    QByteArray fileText() const;

    QByteArray secret;  // libsodium's 64-byte secret key (seed and public key)
};

// The public half of the install's key as last seen, kept in the data folder in "Tazmo.pub"
// (written whole, never after a failed read), so that another key in "Tazmo.key" is told to
// the player once: the league knows a player by the key that first sent their nickname. The
// texts to show (none when nothing changed): a key that differs from the one remembered (which
// it then replaces), a key file gone since, a key file of another user, a "Tazmo.pub" that
// cannot be read. The first key seen is remembered without a word.
inline constexpr const char *KnownKeyFileName = "Tazmo.pub";
QStringList KeyIdentityNotices(const QString &dataFolder);
