#pragma once
// The player's contact details, five entries kept in "Tazmo.ifo" in the program folder:
// 0 name, 1 nickname, 2 e-mail address, 3 phone, 4 address.
#include "TextList.h"

#include <QString>

class TUserInfo {
public:
    enum : int { NameIndex = 0, NicNameIndex = 1, EmailIndex = 2, PhoneIndex = 3, AddressIndex = 4, FieldCount = 5 };

    TUserInfo();

    QString GetField(int Index) const;             // the list-index error outside the entries
    void SetField(int Index, const QString &Value); // an empty value is stored as "-"
    QString GetSummary() const;
    // Loads Dir + "Tazmo.ifo" when it exists; a failed load leaves the record as it was.
    // A file of fewer than five lines is padded with empty entries.
    void LoadFromDir(const QString &Dir);
    // Replaces Dir + "Tazmo.ifo" atomically.
    void SaveToDir(const QString &Dir);

    int Count() const { return Fields.Count(); }

    TStringList Fields;
    bool Valid = false;
};
