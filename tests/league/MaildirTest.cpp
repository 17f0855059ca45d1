// The Maildir as the league reads and leaves it: what is pending, the seen flag, nothing lost.
#include "Maildir.h"
#include "QtPrinters.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {
TEST(Maildir, SeenNames)
{
    EXPECT_EQ(Maildir::SeenName("1700000000.M1P2.host"), "1700000000.M1P2.host:2,S");
    EXPECT_EQ(Maildir::SeenName("1700000000.M1P2.host:2,"), "1700000000.M1P2.host:2,S");
    EXPECT_EQ(Maildir::SeenName("1700000000.M1P2.host:2,RF"), "1700000000.M1P2.host:2,FRS");
    EXPECT_EQ(Maildir::SeenName("1700000000.M1P2.host:2,ST"), "1700000000.M1P2.host:2,ST");
}

class MaildirFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(dir.Path() + "new");
        QDir().mkpath(dir.Path() + "cur");
        QDir().mkpath(dir.Path() + "tmp");
    }
    QString root() const { return dir.Path().chopped(1); }
    TempDir dir;
};

TEST_F(MaildirFolder, PendingIsNewAndUnseenCurInNameOrder)
{
    dir.Write("new/2.b", "b");
    dir.Write("new/1.a", "a");
    dir.Write("new/.hidden", "delivery in progress");
    dir.Write("tmp/3.c", "not delivered yet");
    dir.Write("cur/4.d:2,", "read by nobody");
    dir.Write("cur/5.e:2,RS", "filed");
    dir.Write("cur/6.f", "no info");
    QDir().mkpath(dir.Path() + "new/folder");
    EXPECT_EQ(Maildir::Pending(root()), QByteArrayList({"new/1.a", "new/2.b", "cur/4.d:2,", "cur/6.f"}));
}

TEST_F(MaildirFolder, NotAMaildir)
{
    EXPECT_TRUE(Maildir::Check(root()).Ok());
    QDir(dir.Path() + "cur").removeRecursively();
    const TFileResult checked = Maildir::Check(root());
    EXPECT_FALSE(checked.Ok());
    EXPECT_EQ(checked.Message(), root() + QStringLiteral(" is no Maildir: it has no cur/ folder"));
}

TEST_F(MaildirFolder, MarkSeenMovesAndNeverReplaces)
{
    dir.Write("new/1.a", "first");
    dir.Write("cur/1.a:2,S", "another mail of the same name");
    dir.Write("cur/2.b:2,F", "flagged");
    for (const QByteArray entry : {"new/1.a", "cur/2.b:2,F"}) {
        const TFileResult marked = Maildir::MarkSeen(root(), entry);
        ASSERT_TRUE(marked.Ok()) << marked.Message().toStdString();
    }
    EXPECT_FALSE(dir.Exists("new/1.a"));
    EXPECT_EQ(dir.Read("cur/1.a:2,S"), "another mail of the same name");
    EXPECT_EQ(dir.Read("cur/1.a.1:2,S"), "first");
    EXPECT_EQ(dir.Read("cur/2.b:2,FS"), "flagged");
    // Another ingest took it first: no failure.
    EXPECT_TRUE(Maildir::MarkSeen(root(), "new/gone").Ok());
    EXPECT_TRUE(Maildir::Pending(root()).isEmpty());
}

// A mail whose seen name the file system refuses stays where it is, and the failure names it.
TEST_F(MaildirFolder, MarkSeenThatFailsTellsWhy)
{
    const QByteArray name(253, 'm');  // 255 bytes at most in a name: ":2,S" makes it too long
    dir.Write(QStringLiteral("new/") + QString::fromLatin1(name), "mail");
    const TFileResult marked = Maildir::MarkSeen(root(), "new/" + name);
    EXPECT_FALSE(marked.Ok());
    EXPECT_EQ(marked.Message(), QStringLiteral("cannot move new/%1 to cur/: %2")
                                    .arg(QString::fromLatin1(name), QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))));
    EXPECT_EQ(marked.Reason(), QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)));
    EXPECT_TRUE(dir.Exists(QStringLiteral("new/") + QString::fromLatin1(name)));
}

// A file name is the file system's bytes: one that is not UTF-8 is listed, read and moved like
// any other, and shown escaped on its one line.
TEST_F(MaildirFolder, NamesThatAreNotUtf8)
{
    const QByteArray name = "1765790000.M1P1.h\xff\xfeost";
    const QByteArray folder = QFile::encodeName(dir.Path());
    auto write = [&](const QByteArray &entry) {
        FILE *file = std::fopen((folder + entry).constData(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("mail", file);
        std::fclose(file);
    };
    write("new/" + name);
    write("new/2.\xc3\xab");
    const QByteArrayList pending = Maildir::Pending(root());
    ASSERT_EQ(pending, QByteArrayList({"new/" + name, "new/2.\xc3\xab"}));
    ASSERT_TRUE(Maildir::MarkSeen(root(), pending[0]).Ok());
    EXPECT_EQ(::access((folder + "cur/" + name + ":2,S").constData(), F_OK), 0);
    EXPECT_EQ(Maildir::Pending(root()), QByteArrayList({"new/2.\xc3\xab"}));
}

TEST(Maildir, ShownOnOneLine)
{
    EXPECT_EQ(Maildir::Shown("new/1.a"), "new/1.a");
    EXPECT_EQ(Maildir::Shown("new/2.\xc3\xab"), QString::fromUtf8("new/2.\xc3\xab"));
    EXPECT_EQ(Maildir::Shown("new/1.h\xff\xfeost"), "new/1.h\\xff\\xfeost");
    EXPECT_EQ(Maildir::Shown("new/1.a\nb\rc\td\\e\x1b"), "new/1.a\\nb\\rc\\td\\\\e\\x1b");
    EXPECT_EQ(Maildir::Shown("new/\xc0\xaf.\xed\xa0\x80.\xe2\x80\xa8.\xc2\x85"), "new/\\xc0\\xaf.\\xed\\xa0\\x80.\\xe2\\x80\\xa8.\\xc2\\x85");
    EXPECT_EQ(Maildir::Shown("cut \xe2\x82"), "cut \\xe2\\x82");
}
}
