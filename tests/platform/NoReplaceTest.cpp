#include "NoReplace.h"
#include "TempDir.h"

#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>

namespace {
// The name is given when nobody holds it; a file already there is never replaced, and a
// source that vanished moves nothing.
TEST(MoveWithoutReplacing, TakesAFreeNameAndNeverReplaces)
{
    TempDir dir;
    dir.Write("new", "mail");
    const QByteArray from = QFile::encodeName(dir.File("new")), to = QFile::encodeName(dir.File("kept"));
    ASSERT_EQ(MoveWithoutReplacing(from, to), TNoReplace::Moved);
    EXPECT_FALSE(dir.Exists("new"));
    EXPECT_EQ(dir.Read("kept"), "mail");

    dir.Write("new", "another mail");
    EXPECT_EQ(MoveWithoutReplacing(from, to), TNoReplace::Taken);
    EXPECT_EQ(dir.Read("kept"), "mail");
    EXPECT_EQ(dir.Read("new"), "another mail");

    EXPECT_EQ(MoveWithoutReplacing(QFile::encodeName(dir.File("gone")), QFile::encodeName(dir.File("free"))), TNoReplace::Failed);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(dir.Exists("free"));
}
}
