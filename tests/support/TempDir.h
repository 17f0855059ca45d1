#pragma once
// A temporary program folder for a test, with helpers to read and write files as bytes.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TempDir {
public:
    TempDir();
    // The folder with its trailing separator, as the program keeps it.
    QString Path() const;
    QString File(const QString &name) const { return Path() + name; }
    void Write(const QString &name, const QByteArray &bytes) const;
    QByteArray Read(const QString &name) const;
    bool Exists(const QString &name) const;

private:
    QTemporaryDir dir;
};
