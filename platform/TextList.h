#pragma once
// An ordered list of text entries that loads from and saves to a line file.
#include <QString>
#include <QStringList>

class TStringList {
public:
    int Count() const { return int(items.size()); }
    QString Get(int index) const;                 // fails with the list-index error
    void Put(int index, const QString &value);    // fails with the list-index error
    void Add(const QString &value) { items.append(value); }
    void Insert(int index, const QString &value); // 0..Count(), else the list-index error
    void Delete(int index);                       // fails with the list-index error
    void Clear() { items.clear(); }

    // Every entry followed by CR LF, the last one too.
    QString Text() const;
    const QStringList &Strings() const { return items; }

    // Replaces the whole list with the file's lines. Only a regular file is read (RegularFile.h);
    // on failure ("Cannot open file %s", with the reason) the list is left as it was.
    void LoadFromFile(const QString &fileName);
    // Creates or replaces the file atomically: a temporary file in the same folder, then a
    // rename, so a failure ("Cannot create file %s", "Stream write error (%s)") leaves the old file whole.
    void SaveToFile(const QString &fileName) const;

    static QByteArray ReadFileBytes(const QString &fileName); // "Cannot open file %s" on failure, with the reason

private:
    QStringList items;
};
