// The outbox through the real submission window and the loopback SMTP server: a score the
// player chose to send is kept when the relay cannot take it, and goes out first next time.
#include "FakeClock.h"
#include "SendScorePeer.h"
#include "HangWatch.h"
#include "Outbox.h"
#include "ProgramWindows.h"
#include "SubmissionFixture.h"
#include "TestNames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QString Kept = "Your score could not be sent now. It is kept and will be sent the next time the Zelvix "
                     "server can be reached.";
const QString Summary = "E-Mail : ann@example.org,  Phone : -,  Address : -";

class Outbox : public SubmissionFixture {
public:
    void TearDown() override
    {
        qunsetenv("TAZMO_SMTP_TRANSFER_TIMEOUT_MS");
        qunsetenv("TAZMO_SMTP_FINAL_REPLY_TIMEOUT_MS");
        SubmissionFixture::TearDown();
    }

    // The waiting mails' file names, in name order.
    QStringList Waiting() const
    {
        return QDir(dir.File("outbox")).entryList({"*.eml"}, QDir::Files, QDir::Name);
    }
    // Every file in the outbox, whatever its name: claims and unfinished ones too.
    QStringList AllFiles() const
    {
        return QDir(dir.File("outbox")).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QStringList Refused() const
    {
        return QDir(dir.File("outbox/refused")).entryList({"*.eml"}, QDir::Files, QDir::Name);
    }

    // With the relay down: a game's score sent, so that it is kept.
    void KeepOne(int32_t score)
    {
        boxes.QueueAnswer(TModalResult::Ok);  // "Connection Required. Connect?"
        EXPECT_EQ(Show(score, [&](TfrmSendScore &w) { Send(w); }), TModalResult::Ok);
        EXPECT_EQ(boxes.Messages().value(boxes.Messages().size() - 1), Kept);
    }

    // What the server stores of a kept file: the transparency dots and the terminator go.
    static QByteArray Unstuffed(QByteArray wire)
    {
        EXPECT_TRUE(wire.endsWith("\r\n.\r\n"));
        wire.chop(3);
        wire.replace("\r\n..", "\r\n.");
        return wire;
    }
    static QByteArray HeaderOf(const QByteArray &wire, const QByteArray &name)
    {
        for (const QByteArray &line : wire.split('\n'))
            if (line.startsWith(name + ": "))
                return line.mid(name.size() + 2).trimmed();
        return {};
    }
};

TEST_F(Outbox, AScoreSentWhileTheRelayIsDownIsKeptAndGoesFirstOnceItIsBack)
{
    server.Stop();
    WriteCompanion("r.qxf", {{1, "kept line"}, {2, ".starts with a dot"}});
    bool enabled = false;
    QStringList memo;
    boxes.QueueAnswer(TModalResult::Ok);
    const TModalResult result = Show(1552, [&](TfrmSendScore &w) {
        enabled = Peer(w).btnSendScore()->isEnabled();
        memo = MemoLines(w);
        Send(w);
    });
    EXPECT_TRUE(enabled) << "the score can be sent though the relay is away";
    EXPECT_EQ(result, TModalResult::Ok) << "the window closes as after a success";
    EXPECT_EQ(memo, QStringList({"1552 by : annie", " ", Summary, " ", "kept line", ".starts with a dot"}));
    EXPECT_EQ(boxes.Confirms(), QStringList{"Connection Required. Connect?"});
    EXPECT_EQ(boxes.Messages(), QStringList({"Connection Failed", "Connection With Zelvix Server Failed",
                                             "Connection Failed", Kept}));
    EXPECT_TRUE(boxes.Errors().isEmpty());
    ASSERT_EQ(Waiting().size(), 1);
    EXPECT_FALSE(dir.Exists("r.qxf")) << "its lines travel with the kept mail";
    const QByteArray kept = dir.Read("outbox/" + Waiting()[0]);
    EXPECT_FALSE(HeaderOf(kept, "Date").isEmpty());
    EXPECT_FALSE(HeaderOf(kept, "Message-ID").isEmpty());

    // The relay is back for the next game.
    SmtpTestServer up;
    up.Start();
    Peer(frmSendScore).NMSMTP1().Port = up.Port();
    QString statusBeforeSend;
    QStringList waitingBeforeSend;
    Show(2000, [&](TfrmSendScore &w) {
        statusBeforeSend = Status(w);
        waitingBeforeSend = Waiting();
        Send(w);
    });
    const auto messages = up.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].Data, Unstuffed(kept)) << "the kept mail goes as it was kept";
    EXPECT_EQ(messages[0].Header("Message-ID"), HeaderOf(kept, "Message-ID"));
    EXPECT_EQ(messages[0].Header("Date"), HeaderOf(kept, "Date"));
    EXPECT_EQ(messages[0].MailFrom, "ann@example.org");
    EXPECT_EQ(messages[0].Recipients, QStringList{Mailbox});
    EXPECT_EQ(BodyLines(messages[0]), memo);
    EXPECT_EQ(BodyLines(messages[1]).first(), "2000 by : annie");
    EXPECT_EQ(statusBeforeSend, "1 waiting score sent");
    EXPECT_TRUE(waitingBeforeSend.isEmpty()) << "deleted once accepted, before the new mail";
    EXPECT_TRUE(Waiting().isEmpty());
    EXPECT_FALSE(dir.Exists("outbox/refused"));
}

// A line added to the companion file while the window was open did not go with the kept
// mail: the file stays, as it does after a success.
TEST_F(Outbox, ACompanionFileChangedWhileTheWindowWasOpenStaysWhenTheMailIsKept)
{
    server.Stop();
    WriteCompanion("r.qxf", {{1, "first line"}});
    const QByteArray grown = EncodeCompanionFile({{1, "first line"}, {2, "added later"}});
    boxes.QueueAnswer(TModalResult::Ok);  // "Connection Required. Connect?"
    QStringList memo;
    const TModalResult result = Show(9, [&](TfrmSendScore &w) {
        memo = MemoLines(w);
        dir.Write("r.qxf", grown);
        Send(w);
    });
    EXPECT_EQ(result, TModalResult::Ok);
    EXPECT_EQ(memo.value(4), "first line");
    EXPECT_EQ(boxes.Messages().value(boxes.Messages().size() - 1), Kept);
    ASSERT_EQ(Waiting().size(), 1);
    const QByteArray kept = dir.Read("outbox/" + Waiting()[0]);
    EXPECT_TRUE(kept.contains("first line"));
    EXPECT_FALSE(kept.contains("added later"));
    ASSERT_TRUE(dir.Exists("r.qxf")) << "the line added later would be lost";
    EXPECT_EQ(dir.Read("r.qxf"), grown);
}

TEST_F(Outbox, KeptMailsGoOldestFirst)
{
    server.Stop();
    KeepOne(1);
    KeepOne(2);
    KeepOne(3);
    ASSERT_EQ(Waiting().size(), 3);
    SmtpTestServer up;
    up.Start();
    Peer(frmSendScore).NMSMTP1().Port = up.Port();
    QString status;
    Show(4, [&](TfrmSendScore &w) {
        status = Status(w);
        w.reject();
    });
    const auto messages = up.Messages();
    ASSERT_EQ(messages.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(BodyLines(messages[i]).first(), QString("%1 by : annie").arg(i + 1));
    EXPECT_EQ(status, "3 waiting scores sent");
    EXPECT_TRUE(Waiting().isEmpty());
}

// A failure at the send, with the relay there at showing.
struct SendFailure {
    const char *name;
    std::function<void(SmtpTestServer::Options &)> setUp;
    bool kept;
    QStringList messages;  // besides the kept box
};

class OutboxSendFailure : public Outbox, public ::testing::WithParamInterface<SendFailure> {};

TEST_P(OutboxSendFailure, KeepsTheMailOnlyWhenTheFailureMayPass)
{
    const SendFailure &c = GetParam();
    SmtpTestServer failing;
    SmtpTestServer::Options options;
    c.setUp(options);
    failing.Start(options);
    qputenv("TAZMO_SMTP_TRANSFER_TIMEOUT_MS", "700");
    qputenv("TAZMO_SMTP_FINAL_REPLY_TIMEOUT_MS", "700");
    Recreate(failing.Port());
    WriteCompanion("r.qxf", {{1, "line"}});
    boxes.AllowErrors = true;
    bool open = false;
    const TModalResult result = Show(9, [&](TfrmSendScore &w) {
        Send(w);
        open = w.isVisible();
        if (open)
            w.reject();
    });
    QStringList expected = c.messages;
    if (c.kept)
        expected << Kept;
    EXPECT_EQ(boxes.Messages(), expected);
    if (c.kept) {
        EXPECT_EQ(result, TModalResult::Ok);
        EXPECT_TRUE(boxes.Errors().isEmpty());
        ASSERT_EQ(Waiting().size(), 1);
        EXPECT_FALSE(dir.Exists("r.qxf"));
        EXPECT_TRUE(TOutbox::Parse(dir.Read("outbox/" + Waiting()[0])).has_value());
    } else {
        EXPECT_TRUE(open) << "shown as before: the window stays open";
        EXPECT_EQ(boxes.Errors().size(), 1);
        // It was there while it went out, and went when it was refused for good.
        EXPECT_EQ(AllFiles(), QStringList());
        EXPECT_TRUE(dir.Exists("r.qxf"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Window, OutboxSendFailure,
    ::testing::Values(
        SendFailure{"a 4xx at RCPT", [](auto &o) { o.Replies["RCPT"] = "451 4.3.0 Try again later"; }, true,
                    {"The Zelvix server asked to try again later."}},
        SendFailure{"a 4xx after the text", [](auto &o) { o.Replies["TEXT"] = "451 4.7.1 Later"; }, true, {}},
        SendFailure{"a time-out after the text", [](auto &o) { o.Delays["TEXT"] = 2.0; }, true, {}},
        SendFailure{"the connection lost at DATA", [](auto &o) { o.CloseAt = "DATA"; }, true, {}},
        SendFailure{"a 5xx at RCPT", [](auto &o) { o.RefuseRecipients = {SubmissionFixture::Mailbox}; }, false,
                    {QString("Recipient \"%1\" not found").arg(SubmissionFixture::Mailbox)}},
        SendFailure{"a 5xx after the text", [](auto &o) { o.Replies["TEXT"] = "554 5.7.1 Rejected"; }, false, {}}),
    [](const auto &info) { return TestNameOf(info.param.name); });

// The relay stalls after the text; the player leaves before the time-out would have kept the
// mail: closing the window, or a log-out (what SIGTERM runs). The score is kept all the same.
enum class Leaving { Escape, CloseBox, LogOut };

class LeftDuringTheSend : public Outbox, public ::testing::WithParamInterface<Leaving> {};

TEST_P(LeftDuringTheSend, KeepsTheMailInTheOutbox)
{
    SmtpTestServer stalling;
    SmtpTestServer::Options options;
    options.Delays["TEXT"] = 60;
    stalling.Start(options);
    qputenv("TAZMO_SMTP_TRANSFER_TIMEOUT_MS", "600000");
    Recreate(stalling.Port());
    FakeClock clock;
    TProgramWindows windows(MainWindowOptions(clock, dir.Path()));
    WriteCompanion("r.qxf", {{1, "line"}});

    bool left = false;
    QTimer player;
    player.setInterval(5);
    QObject::connect(&player, &QTimer::timeout, [&] {
        if (left || !frmSendScore->isVisible() || !Peer(frmSendScore).NMSMTP1().Busy()
            || !stalling.CommandLines().contains("DATA"))
            return;
        left = true;
        switch (GetParam()) {
        case Leaving::Escape: QTest::keyClick(frmSendScore, Qt::Key_Escape); break;
        case Leaving::CloseBox: frmSendScore->close(); break;
        case Leaving::LogOut: windows.Leave(); break;
        }
    });
    player.start();
    QElapsedTimer took;
    took.start();
    Show(9, [&](TfrmSendScore &w) { Send(w); });
    player.stop();
    ASSERT_TRUE(left) << "the send never reached the text";
    EXPECT_LT(took.elapsed(), 30000) << "the window waited for the relay";
    EXPECT_FALSE(frmSendScore->isVisible());
    ASSERT_EQ(Waiting().size(), 1) << "the score the player sent is lost";
    const std::optional<TWireMail> kept = TOutbox::Parse(dir.Read("outbox/" + Waiting()[0]));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->Recipients, QStringList{Mailbox});
    EXPECT_TRUE(dir.Read("outbox/" + Waiting()[0]).contains("\r\n9 by : annie\r\n"));
    EXPECT_FALSE(dir.Exists("r.qxf")) << "its lines travel with the kept mail";
    EXPECT_EQ(boxes.Messages(), QStringList{Kept});
    EXPECT_TRUE(boxes.Errors().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Ways, LeftDuringTheSend, ::testing::Values(Leaving::Escape, Leaving::CloseBox, Leaving::LogOut),
                         [](const auto &info) {
                             switch (info.param) {
                             case Leaving::Escape: return std::string("Escape");
                             case Leaving::CloseBox: return std::string("CloseBox");
                             case Leaving::LogOut: return std::string("LogOut");
                             }
                             return std::string();
                         });

// Two copies of the game on one folder: while the first sends a kept mail (its relay slow to
// answer the text), the second shows its window and finds the same outbox. Each kept mail is
// delivered once, and nobody is asked to delete a file that is already gone.
TEST_F(Outbox, TwoCopiesOnOneFolderSendAKeptMailOnce)
{
    server.Stop();
    KeepOne(1);
    KeepOne(2);
    ASSERT_EQ(Waiting().size(), 2);
    SmtpTestServer slow, quick;
    SmtpTestServer::Options options;
    options.Delays["TEXT"] = 1.0;
    slow.Start(options);
    quick.Start();
    PointAt(quick.Port());
    TfrmSendScore second(TSettings::FromEnvironment());
    Recreate(slow.Port());

    bool shownMeanwhile = false;
    QTimer other;
    other.setInterval(5);
    QObject::connect(&other, &QTimer::timeout, [&] {
        if (shownMeanwhile || !slow.CommandLines().contains("DATA"))
            return;
        shownMeanwhile = true;
        boxes.QueueModal([](QDialog &w) { w.reject(); });
        second.Offer(3, info, dir.Path());
    });
    other.start();
    const int before = boxes.Messages().size();
    Show(4, [&](TfrmSendScore &w) { w.reject(); });
    other.stop();
    ASSERT_TRUE(shownMeanwhile) << "the first copy never sent a kept mail";

    QStringList delivered;
    for (const auto *relay : {&slow, &quick})
        for (const auto &m : relay->Messages())
            delivered << BodyLines(m).first();
    delivered.sort();
    EXPECT_EQ(delivered, QStringList({"1 by : annie", "2 by : annie"})) << "each kept mail once";
    EXPECT_EQ(boxes.Messages().mid(before), QStringList()) << "nothing to tell either player";
    EXPECT_TRUE(Waiting().isEmpty());
    EXPECT_EQ(QDir(dir.File("outbox")).entryList(QDir::Files), QStringList()) << "no claim is left behind";
}

// A process that has ended: its ID names no running copy of the game.
qint64 EndedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A process that holds a claim as a copy of the game sending it does: the claimed file open and
// locked, until the test lets it go.
class ClaimHolder {
public:
    explicit ClaimHolder(const QString &path)
    {
        int held[2], release[2];
        // Programs started later must not keep the ends open.
        if (::pipe2(held, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(held[0]);
            ::close(release[1]);
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            [[maybe_unused]] const ssize_t told = ::write(held[1], &ok, 1);
            char byte;
            [[maybe_unused]] const ssize_t done = ::read(release[0], &byte, 1);  // until the test closes it
            ::_exit(0);
        }
        ::close(held[1]);
        ::close(release[0]);
        letGo = release[1];
        char ok = 'n';
        locked = ::read(held[0], &ok, 1) == 1 && ok == 'y';
        ::close(held[0]);
    }
    ~ClaimHolder() { End(); }
    void End()
    {
        if (letGo < 0)
            return;
        ::close(letGo);
        letGo = -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    pid_t pid = -1;
    bool locked = false;

private:
    int letGo = -1;
};

// A claim is held by a lock on its file, which the system lets go of when its process ends;
// the process ID in its name only tells who made it. A claim nobody holds is taken back and
// sent, whether its process has ended or its ID now belongs to another live process; one a live
// process holds is left to it without a word, and goes once that process has ended.
TEST_F(Outbox, AClaimNobodyHoldsIsTakenBackWhateverItsProcessIDAndAHeldOneIsLeftAlone)
{
    server.Stop();
    KeepOne(1);
    KeepOne(2);
    KeepOne(3);
    const QStringList names = Waiting();
    ASSERT_EQ(names.size(), 3);
    const QString dead = names[0] + ".claimed-" + QString::number(EndedProcess());
    const QString reused = names[1] + ".claimed-" + QString::number(::getppid());
    ASSERT_TRUE(QFile::rename(dir.File("outbox/" + names[0]), dir.File("outbox/" + dead)));
    ASSERT_TRUE(QFile::rename(dir.File("outbox/" + names[1]), dir.File("outbox/" + reused)));
    ClaimHolder holder(dir.File("outbox/" + names[2]));
    ASSERT_TRUE(holder.locked);
    const QString held = names[2] + ".claimed-" + QString::number(holder.pid);
    ASSERT_TRUE(QFile::rename(dir.File("outbox/" + names[2]), dir.File("outbox/" + held)));

    server.Start();
    Peer(frmSendScore).NMSMTP1().Port = server.Port();
    const int before = boxes.Messages().size();
    QString status;
    Show(4, [&](TfrmSendScore &w) {
        status = Status(w);
        w.reject();
    });
    ASSERT_EQ(server.Messages().size(), 2u);
    EXPECT_EQ(BodyLines(server.Messages()[0]).first(), "1 by : annie");
    EXPECT_EQ(BodyLines(server.Messages()[1]).first(), "2 by : annie");
    EXPECT_EQ(status, "2 waiting scores sent");
    EXPECT_EQ(boxes.Messages().mid(before), QStringList());
    EXPECT_EQ(AllFiles(), QStringList{held});

    holder.End();
    Show(5, [&](TfrmSendScore &w) { w.reject(); });
    ASSERT_EQ(server.Messages().size(), 3u);
    EXPECT_EQ(BodyLines(server.Messages()[2]).first(), "3 by : annie");
    EXPECT_EQ(AllFiles(), QStringList());
}

// Only mails of its own leave the outbox: one recipient, the score mailbox. A mail dropped there
// for others goes nowhere, is listed once, and stays; the sender of a kept score may be an
// address the player has changed since.
TEST_F(Outbox, SendsOnlyMailsOfItsOwn)
{
    server.Stop();
    KeepOne(1);
    const QByteArray ours = dir.Read("outbox/" + Waiting()[0]);
    QByteArray otherSender = ours;
    otherSender.replace("ann@example.org", "old-address@example.org");
    dir.Write("outbox/20000101T000000000Z-changed.eml", otherSender);
    QStringList outside;
    for (int i = 0; i < 50; ++i)
        outside << QString("victim%1@elsewhere.example").arg(i);
    QByteArray foreign = ours;
    foreign.replace("ann@example.org", "ceo@bank.example");
    foreign.replace(QByteArray("To: ") + Mailbox, "To: " + outside.join(",\r\n ").toLatin1());
    dir.Write("outbox/20000101T000000000Z-foreign.eml", foreign);
    QByteArray copied = ours;
    copied.replace(QByteArray("To: ") + Mailbox, QByteArray("To: ") + Mailbox + ", victim@elsewhere.example");
    dir.Write("outbox/20000101T000000000Z-copied.eml", copied);
    QByteArray elsewhere = ours;
    elsewhere.replace(QByteArray("To: ") + Mailbox, "To: someone@elsewhere.example");
    dir.Write("outbox/20000101T000000000Z-elsewhere.eml", elsewhere);
    ASSERT_TRUE(TOutbox::Parse(foreign).has_value());
    ASSERT_TRUE(TOutbox::Parse(copied).has_value());

    server.Start();
    Peer(frmSendScore).NMSMTP1().Port = server.Port();
    const int before = boxes.Messages().size();
    Show(2, [&](TfrmSendScore &w) { w.reject(); });
    Show(3, [&](TfrmSendScore &w) { w.reject(); });
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].MailFrom, "old-address@example.org") << "a changed address costs no kept score";
    EXPECT_EQ(messages[1].MailFrom, "ann@example.org");
    for (const auto &m : messages)
        EXPECT_EQ(m.Recipients, QStringList{Mailbox});
    const QStringList told = boxes.Messages().mid(before);
    ASSERT_EQ(told.size(), 1) << told.join(" | ").toStdString();
    for (const char *name : {"foreign", "copied", "elsewhere"}) {
        const QString path = dir.File(QString("outbox/20000101T000000000Z-%1.eml").arg(name));
        EXPECT_TRUE(told[0].contains(QDir::toNativeSeparators(path) + " (not ours")) << name;
        EXPECT_TRUE(QFileInfo::exists(path)) << name;
    }
    EXPECT_EQ(dir.Read("outbox/20000101T000000000Z-foreign.eml"), foreign);
    EXPECT_EQ(Waiting().size(), 3);
}

// A box as Qt showed it.
struct SeenBox {
    QString text, details;
    QStringList buttons;
    int height = 0;
};

// Shows the submission window with Qt's own boxes: every box is recorded and answered with
// Enter, and the window is closed once it is ready.
std::vector<SeenBox> ShowWithRealBoxes(ScriptedBoxes &scripted, int32_t score, TUserInfo &record, const QString &folder)
{
    SetBoxes(nullptr);
    std::vector<SeenBox> seen;
    bool ready = false;
    const auto readiness = QObject::connect(frmSendScore, &TfrmSendScore::ready, [&] { ready = true; });
    QTimer player;
    player.setInterval(10);
    QObject::connect(&player, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            SeenBox shown{box->text(), box->detailedText(), {}, box->sizeHint().height()};
            for (QAbstractButton *b : box->buttons())
                shown.buttons << b->text();
            seen.push_back(shown);
            QTest::keyClick(box, Qt::Key_Return);
        } else if (ready && QApplication::activeModalWidget() == frmSendScore) {
            frmSendScore->reject();
        }
    });
    player.start();
    frmSendScore->Offer(score, record, folder);
    QObject::disconnect(readiness);
    SetBoxes(&scripted);
    return seen;
}

// A kept mail refused with a reply of 600 lines, and 300 files in the outbox that are no mail of
// ours: each box shows the beginning and fits the screen; the whole is behind the details.
TEST_F(Outbox, LongReportsShowTheirBeginningAndTheWholeBehindTheDetails)
{
    server.Stop();
    KeepOne(1);
    QStringList foreign;
    for (int i = 0; i < 300; ++i) {
        foreign << QString("notes-%1.txt").arg(i, 3, 10, QChar(u'0'));
        dir.Write("outbox/" + foreign.last(), "not a mail");
    }
    SmtpTestServer refusing;
    SmtpTestServer::Options options;
    options.HugeReply["TEXT"] = 600 * 76;
    refusing.Start(options);
    Peer(frmSendScore).NMSMTP1().Port = refusing.Port();
    const std::vector<SeenBox> seen = ShowWithRealBoxes(boxes, 2, info, dir.Path());

    ASSERT_EQ(seen.size(), 2u);
    const SeenBox &files = seen[0], &refusal = seen[1];
    EXPECT_TRUE(files.text.startsWith("These files in the outbox are not score mails")) << files.text.toStdString();
    EXPECT_TRUE(files.details.contains(QDir::toNativeSeparators(dir.File("outbox/" + foreign.last()))));
    EXPECT_TRUE(refusal.text.startsWith("A kept score was refused by the Zelvix server (554")) << refusal.text.toStdString();
    EXPECT_TRUE(refusal.details.contains("refused"));
    EXPECT_EQ(refusal.details.count(QString(70, u'x')), 600) << "the whole reply";
    for (const SeenBox &box : seen) {
        EXPECT_LE(box.text.size(), 500);
        EXPECT_LT(box.height, 800) << box.text.left(80).toStdString();
        EXPECT_TRUE(box.buttons.contains("Show Details...")) << box.buttons.join(", ").toStdString();
    }
    EXPECT_EQ(Refused().size(), 1);
}

// What is no file in the outbox: a named pipe, a folder and links named like kept mails. None is
// read (a pipe would hold the window for good, /dev/zero would fill the memory), each is named
// once with its reason, and the good mail beside them goes.
TEST_F(Outbox, WhatIsNoFileIsNamedWithItsReasonAndNeverRead)
{
    server.Stop();
    KeepOne(1);
    const QByteArray good = dir.Read("outbox/" + Waiting()[0]);
    dir.Write("elsewhere.eml", good);
    const QByteArray outbox = QFile::encodeName(dir.File("outbox/"));
    ASSERT_EQ(::mkfifo(outbox + "a.eml", 0600), 0);
    ASSERT_TRUE(QDir().mkpath(dir.File("outbox/b.eml")));
    ASSERT_TRUE(QFile::link("/dev/zero", dir.File("outbox/c.eml")));
    ASSERT_TRUE(QFile::link(dir.File("elsewhere.eml"), dir.File("outbox/d.eml")));
    const QMap<QString, QString> reasons{{"a.eml", "it is a named pipe, not a file"},
                                         {"b.eml", "it is a folder, not a file"},
                                         {"c.eml", "it is a symbolic link, not a file"},
                                         {"d.eml", "it is a symbolic link, not a file"}};
    server.Start();
    Peer(frmSendScore).NMSMTP1().Port = server.Port();
    const int before = boxes.Messages().size();
    {
        const HangWatch watch("a showing beside what is no file in the outbox", 60);
        Show(2, [&](TfrmSendScore &w) { w.reject(); });
        Show(3, [&](TfrmSendScore &w) { w.reject(); });
    }
    const QStringList told = boxes.Messages().mid(before);
    ASSERT_EQ(told.size(), 1) << told.join(" | ").toStdString();
    for (auto it = reasons.begin(); it != reasons.end(); ++it)
        EXPECT_TRUE(told[0].contains(QDir::toNativeSeparators(dir.File("outbox/" + it.key())) + " (" + it.value() + ")"))
            << it.key().toStdString() << ": " << told[0].toStdString();
    ASSERT_EQ(server.Messages().size(), 1u) << "the good one went";
    EXPECT_EQ(BodyLines(server.Messages()[0]).first(), "1 by : annie");
    EXPECT_TRUE(QFileInfo(dir.File("outbox/d.eml")).isSymLink());
    EXPECT_EQ(dir.Read("elsewhere.eml"), good);
    EXPECT_TRUE(QFileInfo(dir.File("outbox/b.eml")).isDir());
}

TEST_F(Outbox, AMailKeptAfterATimeOutIsTheVeryMailThatWasSent)
{
    // A server that takes 8-bit text gets it as such; a mail made afresh for the outbox would
    // be in 7-bit form. The kept one is the attempted one, with its Date and Message-ID.
    SetRecord({"Ann Example", QString::fromUtf8("anni\xC3\xAB"), "ann@example.org", "-", "-"});
    SmtpTestServer slow;
    SmtpTestServer::Options options;
    options.Delays["TEXT"] = 1.5;
    slow.Start(options);
    qputenv("TAZMO_SMTP_TRANSFER_TIMEOUT_MS", "500");
    qputenv("TAZMO_SMTP_FINAL_REPLY_TIMEOUT_MS", "500");
    Recreate(slow.Port());
    Show(9, [&](TfrmSendScore &w) { Send(w); });
    ASSERT_EQ(Waiting().size(), 1);
    const QByteArray kept = dir.Read("outbox/" + Waiting()[0]);
    EXPECT_EQ(HeaderOf(kept, "Content-Transfer-Encoding"), "8bit");
    EXPECT_TRUE(kept.contains("9 by : anni\xC3\xAB\r\n"));

    SmtpTestServer up;
    up.Start();
    Peer(frmSendScore).NMSMTP1().Port = up.Port();
    Show(10, [&](TfrmSendScore &w) { w.reject(); });
    ASSERT_EQ(up.Messages().size(), 1u);
    EXPECT_EQ(up.Messages()[0].Data, Unstuffed(kept));
    EXPECT_TRUE(up.Messages()[0].MailOptions.contains("BODY=8BITMIME"));
}

TEST_F(Outbox, AKeptMailRefusedForGoodMovesToRefusedAndIsReportedOnce)
{
    server.Stop();
    KeepOne(5);
    const QString name = Waiting().value(0);
    const QByteArray kept = dir.Read("outbox/" + name);
    SmtpTestServer refusing;
    SmtpTestServer::Options options;
    options.Replies["TEXT"] = "554 5.7.1 Not wanted";
    refusing.Start(options);
    Peer(frmSendScore).NMSMTP1().Port = refusing.Port();
    ScriptedBoxes local;
    for (int showing = 0; showing < 2; ++showing)
        local.QueueModal([](QDialog &w) { w.close(); });
    frmSendScore->Offer(6, info, dir.Path());
    frmSendScore->Offer(6, info, dir.Path());
    ASSERT_EQ(local.Messages().size(), 1) << local.Messages().join(" | ").toStdString();
    EXPECT_TRUE(local.Messages()[0].startsWith("A kept score was refused by the Zelvix server (554 5.7.1 Not wanted)"));
    EXPECT_TRUE(Waiting().isEmpty());
    EXPECT_EQ(Refused(), QStringList{name});
    EXPECT_EQ(dir.Read("outbox/refused/" + name), kept);
    EXPECT_EQ(refusing.Messages().size(), 0u);
    int texts = 0;
    for (const QString &line : refusing.CommandLines())
        texts += line == "DATA";
    EXPECT_EQ(texts, 1) << "tried once, not at every showing";
    SetBoxes(&boxes);
}

TEST_F(Outbox, AKeptMailThatFailsForAPassingReasonStaysForNextTime)
{
    server.Stop();
    KeepOne(5);
    const QStringList before = Waiting();
    SmtpTestServer busy;
    SmtpTestServer::Options options;
    options.Replies["MAIL"] = "452 4.3.1 Insufficient system storage";
    busy.Start(options);
    Peer(frmSendScore).NMSMTP1().Port = busy.Port();
    const int boxesBefore = boxes.Messages().size();
    QString status;
    Show(6, [&](TfrmSendScore &w) {
        status = Status(w);
        w.reject();
    });
    EXPECT_EQ(Waiting(), before);
    EXPECT_FALSE(dir.Exists("outbox/refused"));
    EXPECT_EQ(boxes.Messages().size(), boxesBefore) << "nothing to tell";
    EXPECT_EQ(status, "Connected");
}

// A kept mail sent as the window opens may wait long for the server's answer after its text:
// the window says that it waits and offers Cancel, as for a new mail. Cancel stops the wait,
// the mail stays kept, and the window goes on.
TEST_F(Outbox, TheWaitForAKeptMailsAnswerCanBeCancelledAndTheMailStaysKept)
{
    server.Stop();
    KeepOne(5);
    const QStringList before = Waiting();
    SmtpTestServer stalling;
    SmtpTestServer::Options options;
    options.Delays["TEXT"] = 60;
    stalling.Start(options);
    Peer(frmSendScore).NMSMTP1().Port = stalling.Port();

    bool cancelled = false;
    QString status;
    QTimer player;
    player.setInterval(5);
    QObject::connect(&player, &QTimer::timeout, [&] {
        QPushButton *cancel = Peer(frmSendScore).btnCancel();
        if (cancelled || !cancel->isVisible() || !stalling.Steps().contains("TEXT"))
            return;
        cancelled = true;
        status = Status(*frmSendScore);
        EXPECT_FALSE(Peer(frmSendScore).btnChange()->isVisible());
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    player.start();
    const int boxesBefore = boxes.Messages().size();
    QElapsedTimer took;
    took.start();
    bool changeBack = false;
    Show(6, [&](TfrmSendScore &w) {
        changeBack = Peer(w).btnChange()->isVisible() && !Peer(w).btnCancel()->isVisible();
        w.reject();
    });
    player.stop();
    ASSERT_TRUE(cancelled) << "no Cancel while the kept mail waited for its answer";
    EXPECT_EQ(status, "Waiting for the Zelvix server to accept the score");
    EXPECT_LT(took.elapsed(), 30000) << "the window waited for the relay";
    EXPECT_TRUE(changeBack) << "Change info is back once the wait is over";
    EXPECT_EQ(Waiting(), before) << "the kept mail stays kept";
    EXPECT_EQ(stalling.Messages().size(), 0u);
    EXPECT_EQ(boxes.Messages().mid(boxesBefore), QStringList());
}

TEST_F(Outbox, DamagedAndForeignFilesArePassedOverReportedOnceAndKept)
{
    server.Stop();
    KeepOne(7);
    const QString good = Waiting().value(0);
    const QByteArray whole = dir.Read("outbox/" + good);
    dir.Write("outbox/00000000T000000000Z-cut.eml", whole.left(whole.size() / 2));
    dir.Write("outbox/notes.txt", "my notes");
    server.Start();
    Peer(frmSendScore).NMSMTP1().Port = server.Port();
    const int before = boxes.Messages().size();
    Show(8, [&](TfrmSendScore &w) { w.reject(); });
    Show(9, [&](TfrmSendScore &w) { w.reject(); });
    const QStringList told = boxes.Messages().mid(before);
    ASSERT_EQ(told.size(), 1) << told.join(" | ").toStdString();
    EXPECT_TRUE(told[0].contains(QDir::toNativeSeparators(dir.File("outbox/00000000T000000000Z-cut.eml"))));
    EXPECT_TRUE(told[0].contains(QDir::toNativeSeparators(dir.File("outbox/notes.txt"))));
    EXPECT_FALSE(told[0].contains(good));
    EXPECT_EQ(dir.Read("outbox/00000000T000000000Z-cut.eml"), whole.left(whole.size() / 2));
    EXPECT_EQ(dir.Read("outbox/notes.txt"), "my notes");
    ASSERT_EQ(server.Messages().size(), 1u) << "the good one went, past the damaged one";
    EXPECT_EQ(BodyLines(server.Messages()[0]).first(), "7 by : annie");
    EXPECT_EQ(Waiting(), QStringList{"00000000T000000000Z-cut.eml"});
}

TEST_F(Outbox, AScoreThatCannotBeKeptIsToldAndNothingElseChanges)
{
    server.Stop();
    dir.Write("outbox", "a file where the folder should be");
    boxes.AllowErrors = true;
    WriteCompanion("r.qxf", {{1, "line"}});
    boxes.QueueAnswer(TModalResult::Ok);
    bool open = false, enabled = false;
    Show(9, [&](TfrmSendScore &w) {
        Send(w);
        open = w.isVisible();
        enabled = Peer(w).btnSendScore()->isEnabled();
        w.reject();
    });
    EXPECT_TRUE(open);
    EXPECT_TRUE(enabled);
    ASSERT_EQ(boxes.Messages().size(), 3);
    ASSERT_EQ(boxes.Errors().size(), 1);
    EXPECT_TRUE(boxes.Errors()[0].startsWith("Your score could not be sent now (")) << boxes.Errors()[0].toStdString();
    EXPECT_TRUE(boxes.Errors()[0].contains("it could not be kept"));
    EXPECT_TRUE(dir.Exists("r.qxf"));
    EXPECT_EQ(dir.Read("outbox"), "a file where the folder should be");
}

TEST_F(Outbox, DecliningTheConnectionKeepsNothing)
{
    server.Stop();
    boxes.AllowErrors = true;
    boxes.QueueAnswer(TModalResult::Cancel);
    bool open = false;
    Show(9, [&](TfrmSendScore &w) {
        Send(w);
        open = w.isVisible();
        w.reject();
    });
    EXPECT_TRUE(open);
    EXPECT_EQ(boxes.Errors(), QStringList{"Not connected."});
    EXPECT_EQ(AllFiles(), QStringList());
}
}
