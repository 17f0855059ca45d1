#pragma once
// The player's contact details, five entries kept in "Tazmo.ifo" in the program folder:
// 0 name, 1 nickname, 2 e-mail address, 3 phone, 4 address.
#include "Errors.h"
#include "FileResult.h"
#include "TextList.h"

#include <QString>

class TUserInfo {
public:
    enum : int { NameIndex = 0, NicNameIndex = 1, EmailIndex = 2, PhoneIndex = 3, AddressIndex = 4, FieldCount = 5 };

    TUserInfo();

    QString GetField(int Index) const;             // the list-index error outside the entries
    // An empty value is stored as "-". A value with a line break or another control character
    // is refused (the entry keeps its text): it would break the file into more lines.
    void SetField(int Index, const QString &Value);
    QString GetSummary() const;
    // Loads Dir + "Tazmo.ifo" when it exists; a failed load leaves the record as it was, is
    // reported, and marks the record as never to be saved by this run.
    // A file of fewer than five lines is padded with empty entries.
    TFileResult LoadFromDir(const QString &Dir);
    // Replaces Dir + "Tazmo.ifo" atomically. After a failed load nothing is written: the
    // first such save reports why (the details still stand for this run), later ones say nothing.
    TFileResult SaveToDir(const QString &Dir);
    // Whether the file failed to load, so that this run never writes it: a save's report is
    // then no failed write.
    bool LoadFailed() const { return loadFailed; }
    // Whether text can stand as an entry: no line break, no control character.
    static bool FitsAnEntry(const QString &Text);

    // Whether details are complete enough to send, or the first thing they lack, in this
    // order: a name, a nickname, one way to reach the player. Only an empty entry is missing:
    // blanks and "-" count as filled.
    enum class TDetailsCheck { Complete, NoName, NoNicName, NoWayToReach };
    static TDetailsCheck CheckDetails(const QString &Name, const QString &NicName, const QString &Email,
                                      const QString &Phone, const QString &Address);
    TDetailsCheck CheckDetails() const;  // of this record's entries

    int Count() const { return Fields.Count(); }

    TStringList Fields;
    bool Valid = false;

private:
    bool loadFailed = false;
    bool refusalTold = false;
};
