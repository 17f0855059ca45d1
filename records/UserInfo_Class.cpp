#include "UserInfo_Class.h"

#include "Errors.h"
#include "TextCodec.h"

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

bool TUserInfo::FitsAnEntry(const QString &Text)
{
    return !TextCodec::HoldsControl(Text);
}

TUserInfo::TDetailsCheck TUserInfo::CheckDetails(const QString &Name, const QString &NicName, const QString &Email,
                                                 const QString &Phone, const QString &Address)
{
    if (Name.isEmpty())
        return TDetailsCheck::NoName;
    if (NicName.isEmpty())
        return TDetailsCheck::NoNicName;
    if (Email.isEmpty() && Phone.isEmpty() && Address.isEmpty())
        return TDetailsCheck::NoWayToReach;
    return TDetailsCheck::Complete;
}

TUserInfo::TDetailsCheck TUserInfo::CheckDetails() const
{
    return CheckDetails(Fields.Get(NameIndex), Fields.Get(NicNameIndex), Fields.Get(EmailIndex),
                        Fields.Get(PhoneIndex), Fields.Get(AddressIndex));
}

void TUserInfo::SetField(int Index, const QString &Value)
{
    Fields.Get(Index);  // an index without entry fails first
    if (!FitsAnEntry(Value))
        throw EPlatformError(QStringLiteral("A line break or control character cannot be kept in your details"));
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

TFileResult TUserInfo::LoadFromDir(const QString &Dir)
{
    const QString fileName = Dir + InfoFileName;
    const QFileInfo info(fileName);
    // A link that leads nowhere is no missing file: it fails to load and is never written through.
    if (!info.exists() && !info.isSymLink())
        return {};
    TStringList loaded;
    try {
        loaded.LoadFromFile(fileName);  // fails for a folder in the file's place too
    } catch (const EPlatformError &e) {
        loadFailed = true;
        return TFileProblem{fileName, e.Message(), e.Reason()};
    }
    while (loaded.Count() < FieldCount)
        loaded.Add(QString());
    Fields = loaded;
    Valid = true;
    return {};
}

TFileResult TUserInfo::SaveToDir(const QString &Dir)
{
    const QString fileName = Dir + InfoFileName;
    // A file that could not be read may hold details we never saw: writing over it would lose them.
    if (loadFailed) {
        Valid = true;  // the details stand for this run, they are only not kept
        if (refusalTold)
            return {};
        refusalTold = true;
        return TFileProblem{fileName,
                            QStringLiteral("Your details cannot be kept in %1: it could not be read when the game "
                                           "started, so it is left as it is")
                                .arg(fileName),
                            {}};
    }
    try {
        Fields.SaveToFile(fileName);
    } catch (const EPlatformError &e) {
        return TFileProblem{fileName, e.Message(), e.Reason()};
    }
    Valid = true;
    return {};
}
