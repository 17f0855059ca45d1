#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

TempDir::TempDir()
{
    EXPECT_TRUE(dir.isValid());
}

QString TempDir::Path() const
{
    return QDir(dir.path()).absolutePath() + u'/';
}

void TempDir::Write(const QString &name, const QByteArray &bytes) const
{
    QFile file(File(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray TempDir::Read(const QString &name) const
{
    QFile file(File(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << name.toStdString();
        return {};
    }
    return file.readAll();
}

bool TempDir::Exists(const QString &name) const
{
    return QFileInfo::exists(File(name));
}
