#pragma once
// The one reader of the program's data files. Only a regular file is read: never through a
// symbolic link, never a named pipe, a device, a socket or a folder, and never more bytes than
// the caller allows. Opening never waits (a pipe would wait for a writer, a device for ever).
#include <QByteArray>
#include <QIODevice>
#include <QString>

class QFile;

struct TRegularFile {
    enum class TRefusal { None, Missing, Link, NotRegular, TooLarge, Unreadable };

    TRefusal Refusal = TRefusal::None;
    QString Reason;          // why it was not read, in the user's words; empty when it was
    QByteArray Bytes;        // the whole file when it was read
    qint64 Size = -1;        // known for a file that was too large as well
    qint64 ModifiedNs = 0;   // the modification time, to tell later whether it changed

    bool Ok() const { return Refusal == TRefusal::None; }

    // Reads path whole when it is a regular file of at most maxBytes.
    static TRegularFile Read(const QString &path, qint64 maxBytes);
    // Opens path for reading into file, by the same rule, for a caller that reads only parts of
    // it (or reads a secret, unbuffered); the answer's Bytes stay empty.
    static TRegularFile Open(const QString &path, QFile &file, QIODevice::OpenMode mode = QIODevice::ReadOnly);
#ifdef Q_OS_UNIX
    // The same for a path as the file system's bytes, which need not be valid in any encoding
    // (a file name a mail server made from a hostile sender's words).
    static TRegularFile OpenNative(const QByteArray &path, QFile &file, QIODevice::OpenMode mode = QIODevice::ReadOnly);
#endif
    // What stands at path when it is not a regular file, a link not followed ("a named pipe",
    // "a folder", "a symbolic link" ...); empty for a regular file and for nothing at all.
    static QString NotAFile(const QString &path);
};

// No data file the program reads for itself comes near this.
constexpr qint64 MaxDataFileBytes = qint64(256) * 1024 * 1024;
