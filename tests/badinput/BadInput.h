#pragma once
// Bad inputs for the files the program reads: the kinds of entry put where a data file or a
// companion file is expected, a fingerprint of what stands there (to prove it was left alone),
// and a watch that tells whether the program opened a FIFO.
#include "HangWatch.h"
#include "QtPrinters.h"
#include "TempDir.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// What may stand where the program expects a file. Root reads a file of mode 000, so the
// unreadable ones are things no one can read.
enum class Bad {
    Empty,                  // 0 bytes
    Large,                  // 10 MB
    PngHead,                // the start of a PNG image: high bytes, controls, then NULs
    ElfHead,                // the start of a Linux program: DEL, controls, then NULs
    Nuls,                   // 64 KB of zero bytes
    Folder,                 // a folder of that name, not empty
    LinkToFolder,           // a symbolic link to a folder
    LinkToProcMem,          // a link to /proc/self/mem: opens, then every read fails
    DanglingLink,           // a link to a file that does not exist
    LinkIntoMissingFolder,  // a link to a file in a folder that does not exist
    Fifo,                   // a named pipe: opening it for reading waits for a writer
    LinkToFifo,             // a link to a named pipe
    LinkToFile,             // a link to a good file of the right kind elsewhere: links are not followed
    LinkToDevZero,          // a link to /dev/zero: a read never ends
};

inline bool IsFile(Bad kind)
{
    return kind <= Bad::Nuls;
}

inline const char *NameOf(Bad kind)
{
    switch (kind) {
    case Bad::Empty: return "Empty";
    case Bad::Large: return "Large10MB";
    case Bad::PngHead: return "BinaryPng";
    case Bad::ElfHead: return "BinaryElf";
    case Bad::Nuls: return "NulFilled";
    case Bad::Folder: return "Folder";
    case Bad::LinkToFolder: return "LinkToFolder";
    case Bad::LinkToProcMem: return "LinkToProcSelfMem";
    case Bad::DanglingLink: return "DanglingLink";
    case Bad::LinkIntoMissingFolder: return "LinkIntoMissingFolder";
    case Bad::Fifo: return "Fifo";
    case Bad::LinkToFifo: return "LinkToFifo";
    case Bad::LinkToFile: return "LinkToFile";
    case Bad::LinkToDevZero: return "LinkToDevZero";
    }
    return "?";
}

constexpr qsizetype TenMegabytes = 10 * 1024 * 1024;

// `line` repeated until the bytes reach 10 MB.
inline QByteArray TenMegabytesOf(const QByteArray &line)
{
    return line.repeated((TenMegabytes + line.size() - 1) / line.size());
}

inline QByteArray PngHead()
{
    return QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\x01\0\0\0\x01\0\x08\x06\0\0\0\x5C\x72\xA8\x66", 33);
}

inline QByteArray ElfHead()
{
    return QByteArray("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3E\0\x01\0\0\0\x40\x10", 26);
}

// Puts `kind` at `path`; `bytes` are the contents of the kinds that are files.
inline void MakeBad(Bad kind, const TempDir &dir, const QString &path, const QByteArray &bytes)
{
    const auto link = [&](const QString &target) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0)
            << path.toStdString();
    };
    switch (kind) {
    case Bad::Empty:
    case Bad::Large:
    case Bad::PngHead:
    case Bad::ElfHead:
    case Bad::Nuls: {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        break;
    }
    case Bad::Folder:
        ASSERT_TRUE(QDir().mkpath(path));
        ASSERT_TRUE(QFile(path + "/inside").open(QIODevice::WriteOnly));
        break;
    case Bad::LinkToFolder:
        ASSERT_TRUE(QDir().mkpath(dir.File("elsewhere")));
        link(dir.File("elsewhere"));
        break;
    case Bad::LinkToProcMem:
        link(QStringLiteral("/proc/self/mem"));
        break;
    case Bad::DanglingLink:
        link(dir.File("gone"));
        break;
    case Bad::LinkIntoMissingFolder:
        link(dir.File("missing/gone"));
        break;
    case Bad::Fifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        break;
    case Bad::LinkToFifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir.File("pipe")).constData(), 0644), 0);
        link(dir.File("pipe"));
        break;
    case Bad::LinkToFile: {
        QFile file(dir.File("elsewhere.dat"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        link(dir.File("elsewhere.dat"));
        break;
    }
    case Bad::LinkToDevZero:
        link(QStringLiteral("/dev/zero"));
        break;
    }
}

// Why the program refuses to read `kind`, as the details of its box say it.
inline QString ReasonOf(Bad kind)
{
    switch (kind) {
    case Bad::Folder: return QStringLiteral("It is a folder, not a file.");
    case Bad::Fifo: return QStringLiteral("It is a named pipe, not a file.");
    default: return IsFile(kind) ? QString() : QStringLiteral("It is a symbolic link, not a file.");
    }
}

// The named pipe that `kind` puts at or behind `path`, or nothing.
inline QString FifoOf(Bad kind, const TempDir &dir, const QString &path)
{
    return kind == Bad::Fifo ? path : kind == Bad::LinkToFifo ? dir.File("pipe") : QString();
}

// What stands at `path`, without following a link: kind, link target, size and digest.
inline QString StateOf(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return QStringLiteral("nothing");
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(name.constData(), target, sizeof target);
        return QStringLiteral("link to ") + QFile::decodeName(QByteArray(target, int(n < 0 ? 0 : n)));
    }
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("folder holding ") + QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u',');
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("fifo");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable file");
    return QStringLiteral("file of %1 bytes, sha1 %2")
        .arg(st.st_size)
        .arg(QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex()));
}

// What stands in the folder, entry by entry (hidden ones and links included), so that a test
// sees anything created, replaced or written through a link.
inline QMap<QString, QString> FolderState(const TempDir &dir)
{
    QMap<QString, QString> state;
    for (const QString &name :
         QDir(dir.Path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        state.insert(name, StateOf(dir.File(name)));
    return state;
}

// The folder state as lines "name: what stands there", for comparing and printing.
inline QStringList Described(const QMap<QString, QString> &state)
{
    QStringList lines;
    for (auto it = state.begin(); it != state.end(); ++it)
        lines << it.key() + QStringLiteral(": ") + it.value();
    return lines;
}

// Watches a FIFO from a second thread for as long as it lives. A non-blocking open for writing
// succeeds only while someone has the FIFO open for reading, that is when the program opened
// it; the watch then closes its end at once, so the program reads an empty file instead of
// waiting forever, and the test can say so.
class FifoWatch {
public:
    explicit FifoWatch(const QString &path) : path(QFile::encodeName(path))
    {
        watcher = std::thread([this] {
            while (!stop) {
                const int fd = ::open(this->path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    opened = true;
                    ::close(fd);
                }
                ::usleep(1000);
            }
        });
    }
    ~FifoWatch()
    {
        stop = true;
        watcher.join();
    }
    FifoWatch(const FifoWatch &) = delete;
    FifoWatch &operator=(const FifoWatch &) = delete;

    bool OpenedByTheProgram() const { return opened; }

private:
    QByteArray path;
    std::atomic<bool> stop{false};
    std::atomic<bool> opened{false};
    std::thread watcher;
};

// Compares long lists without printing them whole: the sizes, then the first difference.
inline ::testing::AssertionResult SameLines(const QStringList &actual, const QStringList &expected)
{
    for (qsizetype i = 0; i < std::min(actual.size(), expected.size()); ++i)
        if (actual[i] != expected[i]) {
            std::ostringstream out;
            out << "line " << i << " is ";
            PrintTo(actual[i], &out);
            out << ", expected ";
            PrintTo(expected[i], &out);
            return ::testing::AssertionFailure() << out.str();
        }
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " lines, expected " << expected.size();
    return ::testing::AssertionSuccess();
}
