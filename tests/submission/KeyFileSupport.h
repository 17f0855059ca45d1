#pragma once
// What the score mail tests read of the install's key file. Secrets are only ever compared
// inside EXPECT_TRUE/EXPECT_FALSE, so that a failure never prints one.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <sys/stat.h>

inline mode_t ModeOf(const QString &fileName)
{
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// The secret seed of a key file in the spellings it could leak in: raw and base64.
inline QList<QByteArray> SecretSpellings(const QByteArray &keyFile)
{
    const QList<QByteArray> lines = keyFile.split('\n');
    if (lines.size() < 2 || !lines[1].startsWith("secret: "))
        return {};
    const QByteArray text = lines[1].mid(8).trimmed();
    return {text, QByteArray::fromBase64(text), QByteArray::fromBase64(text).toHex()};
}

inline bool HoldsAny(const QByteArray &bytes, const QList<QByteArray> &secrets)
{
    for (const QByteArray &secret : secrets)
        if (!secret.isEmpty() && bytes.contains(secret))
            return true;
    return false;
}
