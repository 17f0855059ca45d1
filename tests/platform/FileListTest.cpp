#include "FileList.h"
#include "TempDir.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {
TEST(FileList, ListsMatchingPlainFilesSortedWithoutRegardToCase)
{
    TempDir dir;
    for (const char *name : {"b.qxf", "A.QXF", "c.Qxf", ".hidden.qxf", "notes.txt", "x.qxf.bak"})
        dir.Write(name, "x");
    QDir(dir.Path()).mkdir("folder.qxf");

    TFileList list(QStringLiteral("*.qxf"));
    list.SetDirectory(dir.Path());
    EXPECT_EQ(list.Items(), QStringList({"A.QXF", "b.qxf", "c.Qxf"}));
    EXPECT_EQ(list.Item(0), "A.QXF");
}

TEST(FileList, RereadsOnlyForAnotherFolderOrWhenTold)
{
    TempDir dir, other;
    TFileList list(QStringLiteral("*.qxf"));
    EXPECT_EQ(list.Count(), 0);  // not pointed at a folder yet
    list.SetDirectory(dir.Path());
    EXPECT_EQ(list.Count(), 0);

    dir.Write("new.qxf", "x");
    list.SetDirectory(dir.Path());
    EXPECT_EQ(list.Count(), 0) << "the same folder is not read again";
    list.Update();
    EXPECT_EQ(list.Count(), 1);

    other.Write("o1.qxf", "x");
    other.Write("o2.qxf", "x");
    list.SetDirectory(other.Path());
    EXPECT_EQ(list.Count(), 2);
}
}
