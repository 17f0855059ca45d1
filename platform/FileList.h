#pragma once
// A hidden list of the plain files of a folder that match a mask (letter case ignored),
// without hidden files, system files and folders, sorted without regard to case. It reads
// its folder when first used, when pointed at another folder and when told to Update().
#include <QString>
#include <QStringList>

class TFileList {
public:
    explicit TFileList(const QString &mask = QStringLiteral("*.*")) : mask(mask) {}

    // Pointing it at the folder it already lists does not re-read it.
    void SetDirectory(const QString &folder);
    void Update();

    int Count();
    QString Item(int index);  // the name without folder; the list-index error outside
    const QStringList &Items();

private:
    void ensureRead();

    QString mask;
    QString directory;
    QStringList names;
    bool read = false;
};
