#pragma once
// The submission window against a real SMTP server on loopback: a temporary program folder,
// the player record, scripted boxes, and companion files written with the test encoder.
#include "CompanionEncoder.h"
#include "SendScorePeer.h"
#include "PlayerRecord.h"
#include "QtPrinters.h"
#include "ScriptedBoxes.h"
#include "SendScore.h"
#include "SmtpTestServer.h"
#include "TempDir.h"
#include "TestWindows.h"
#include "UserInfo.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

class SubmissionFixture : public ::testing::Test {
public:
    static constexpr const char *Mailbox = "scores@zelvix.test";
    static constexpr const char *DefaultSender = "tazmo@zelvix.test";

    void SetUp() override
    {
        server.Start();
        PointAt(server.Port());
        qputenv("TAZMO_SCORE_MAILBOX", Mailbox);
        qputenv("TAZMO_SENDER", DefaultSender);
        qputenv("TAZMO_SMTP_TLS", "auto");
        MakeDialogWindows();
        SetRecord({"Ann Example", "annie", "ann@example.org", "-", "-"});
    }

    void TearDown() override { DeleteDialogWindows(); }

    // The settings are read when the window is made: later windows use this port.
    static void PointAt(quint16 port)
    {
        qputenv("TAZMO_SMTP_HOST", "127.0.0.1");
        qputenv("TAZMO_SMTP_PORT", QByteArray::number(port));
    }

    // A new submission window for a server started with options.
    static void Recreate(quint16 port)
    {
        PointAt(port);
        RemakeSendScore();
    }

    void SetRecord(const QStringList &fields, bool valid = true)
    {
        SetEntries(info, fields);
        info.Valid = valid;
    }

    void WriteCompanion(const QString &name, const QList<CompanionLine> &lines)
    {
        dir.Write(name, EncodeCompanionFile(lines));
    }

    // Shows the window as the main window does, with the player acting in `script`; the game
    // record offered with the score is offeredGame's (none: the text alone).
    TModalResult Show(int32_t score, std::function<void(TfrmSendScore &)> script)
    {
        boxes.QueueModal([script](QDialog &window) { script(static_cast<TfrmSendScore &>(window)); });
        return frmSendScore->Offer(score, info, dir.Path(), offeredGame);
    }
    std::optional<TGameReport> offeredGame;

    static QStringList MemoLines(TfrmSendScore &w) { return Peer(w).Memo1()->toPlainText().split(u'\n'); }
    static QString Status(TfrmSendScore &w) { return Peer(w).barStatus()->currentMessage(); }
    static void Send(TfrmSendScore &w) { QTest::mouseClick(Peer(w).btnSendScore(), Qt::LeftButton); }

    // The mail's body lines as the server stored them.
    static QStringList BodyLines(const SmtpTestServer::Message &m)
    {
        QByteArray body = m.Body();
        EXPECT_TRUE(body.endsWith("\r\n"));
        body.chop(2);
        QStringList lines;
        for (const QByteArray &line : body.split('\n'))
            lines << QString::fromUtf8(line.endsWith('\r') ? line.chopped(1) : line);
        return lines;
    }

    SmtpTestServer server;
    TempDir dir;
    ScriptedBoxes boxes;
    TUserInfo info;
};
