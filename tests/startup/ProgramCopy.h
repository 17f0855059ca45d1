#pragma once
// A copy of the built program in a folder of its own, which keeps its files beside itself,
// with the parts it loads when first used where it looks for them (a link to the build's).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

inline bool CopyProgram(const QString &copy)
{
    const QString parts = QFileInfo(copy).absolutePath() + QStringLiteral("/") + QFileInfo(QStringLiteral(TAZMO_PARTS)).fileName();
    return QFile::copy(QStringLiteral(TAZMO_PROGRAM), copy) && QFile::link(QStringLiteral(TAZMO_PARTS), parts);
}
