#pragma once
// The submission window: composes the score mail and sends it to the maker.
#include "FileList.h"
#include "TextList.h"
#include "UserInfo_Class.h"

#include <QDialog>
#include <cstdint>

class TfrmSendScore : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSendScore(QWidget *parent = nullptr);

    QString AppPath;
    int32_t Score = 0;
    TUserInfo *PlayerInfo = nullptr;
    TFileList FQXFiles{QStringLiteral("*.qxf")};
    TStringList ResultLines;
};

extern TfrmSendScore *frmSendScore;
