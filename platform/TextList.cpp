#include "TextList.h"

#include "Errors.h"
#include "RegularFile.h"
#include "TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString TStringList::Get(int index) const
{
    if (index < 0 || index >= items.size())
        PlatformErrors::ListIndex(index);
    return items.at(index);
}

void TStringList::Put(int index, const QString &value)
{
    if (index < 0 || index >= items.size())
        PlatformErrors::ListIndex(index);
    items[index] = value;
}

void TStringList::Insert(int index, const QString &value)
{
    if (index < 0 || index > items.size())
        PlatformErrors::ListIndex(index);
    items.insert(index, value);
}

void TStringList::Delete(int index)
{
    if (index < 0 || index >= items.size())
        PlatformErrors::ListIndex(index);
    items.removeAt(index);
}

QString TStringList::Text() const
{
    QString text;
    for (const QString &item : items) {
        text += item;
        text += QStringLiteral("\r\n");
    }
    return text;
}

QByteArray TStringList::ReadFileBytes(const QString &fileName)
{
    TRegularFile file = TRegularFile::Read(fileName, MaxDataFileBytes);
    if (!file.Ok())
        PlatformErrors::CannotOpen(fileName, file.Reason);
    return std::move(file.Bytes);
}

void TStringList::LoadFromFile(const QString &fileName)
{
    const QByteArray bytes = ReadFileBytes(fileName);
    QStringList loaded;
    for (const QByteArray &line : TextCodec::SplitLines(bytes))
        loaded.append(TextCodec::Decode(line));
    items = loaded;
}

void TStringList::SaveToFile(const QString &fileName) const
{
    QByteArray bytes;
    for (const QString &item : items) {
        bytes += TextCodec::Encode(item);
        bytes += "\r\n";
    }
    if (QFileInfo(fileName).isDir())
        PlatformErrors::CannotCreate(fileName);
    QSaveFile file(fileName);
    // Without write access to the folder there is no safe way to replace the file.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        PlatformErrors::CannotCreate(fileName);
    // commit() does not see a failed flush of the buffered bytes: flush first, or a short
    // write would replace the old file.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        PlatformErrors::StreamWrite(fileName);
    }
    if (!file.commit())
        PlatformErrors::StreamWrite(fileName);
}
