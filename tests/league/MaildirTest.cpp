// The Maildir as the league reads and leaves it: what is pending, the seen flag, nothing lost.
#include "Maildir.h"
#include "QtPrinters.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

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
    EXPECT_EQ(Maildir::Pending(root()), QStringList({"new/1.a", "new/2.b", "cur/4.d:2,", "cur/6.f"}));
}

TEST_F(MaildirFolder, NotAMaildir)
{
    QString error;
    EXPECT_TRUE(Maildir::Check(root(), error));
    QDir(dir.Path() + "cur").removeRecursively();
    EXPECT_FALSE(Maildir::Check(root(), error));
    EXPECT_TRUE(error.contains(QLatin1String("cur/"))) << error.toStdString();
}

TEST_F(MaildirFolder, MarkSeenMovesAndNeverReplaces)
{
    dir.Write("new/1.a", "first");
    dir.Write("cur/1.a:2,S", "another mail of the same name");
    dir.Write("cur/2.b:2,F", "flagged");
    QString error;
    ASSERT_TRUE(Maildir::MarkSeen(root(), "new/1.a", error)) << error.toStdString();
    ASSERT_TRUE(Maildir::MarkSeen(root(), "cur/2.b:2,F", error)) << error.toStdString();
    EXPECT_FALSE(dir.Exists("new/1.a"));
    EXPECT_EQ(dir.Read("cur/1.a:2,S"), "another mail of the same name");
    EXPECT_EQ(dir.Read("cur/1.a.1:2,S"), "first");
    EXPECT_EQ(dir.Read("cur/2.b:2,FS"), "flagged");
    // Another ingest took it first: no failure.
    EXPECT_TRUE(Maildir::MarkSeen(root(), "new/gone", error));
    EXPECT_TRUE(Maildir::Pending(root()).isEmpty());
}
}
