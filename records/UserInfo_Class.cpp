#include "UserInfo_Class.h"

#include <QFileInfo>

namespace {
const QString InfoFileName = QStringLiteral("Tazmo.ifo");
}

TUserInfo::TUserInfo()
{
    for (int i = 0; i < FieldCount; ++i)
        Fields.Add(QString());
}

QString TUserInfo::GetField(int Index) const
{
    return Fields.Get(Index);
}

void TUserInfo::SetField(int Index, const QString &Value)
{
    if (Fields.Get(Index) != Value)
        Fields.Put(Index, Value);
    if (Fields.Get(Index).isEmpty())
        Fields.Put(Index, QStringLiteral("-"));
}

QString TUserInfo::GetSummary() const
{
    QString summary;
    const QString email = Fields.Get(EmailIndex);
    if (!email.isEmpty())
        summary = QStringLiteral("E-Mail : ") + email + QStringLiteral(",  ");
    const QString phone = Fields.Get(PhoneIndex);
    if (!phone.isEmpty())
        summary += QStringLiteral("Phone : ") + phone + QStringLiteral(",  ");
    const QString address = Fields.Get(AddressIndex);
    if (!address.isEmpty())
        summary += QStringLiteral("Address : ") + address;
    return summary;
}

void TUserInfo::LoadFromDir(const QString &Dir)
{
    const QFileInfo info(Dir + InfoFileName);
    // A link that leads nowhere is no missing file: it fails to load and is never written through.
    if (!info.exists() && !info.isSymLink())
        return;
    TStringList loaded;
    loaded.LoadFromFile(Dir + InfoFileName);  // fails for a folder in the file's place too
    while (loaded.Count() < FieldCount)
        loaded.Add(QString());
    Fields = loaded;
    Valid = true;
}

void TUserInfo::SaveToDir(const QString &Dir)
{
    Fields.SaveToFile(Dir + InfoFileName);
    Valid = true;
}
