// A pressed "Send your score" outlives every end of the program: the game, in a child process
// (SendChild.cpp), sends to a relay that stalls at one step of the conversation, and is ended
// there by SIGKILL, by SIGHUP, or by the death of its X server (a real Xvfb). Each time the
// mail is in the outbox, whole, and the next start sends it. The relay stalls before it
// accepts, so nothing may count as delivered yet.
#include "Outbox.h"
#include "QtPrinters.h"
#include "SmtpTestServer.h"
#include "TempDir.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace {
constexpr const char *Mailbox = "scores@zelvix.test";

enum class TEnd { Kill, HangUp, XServerGone };

const char *nameOf(TEnd end)
{
    switch (end) {
    case TEnd::Kill: return "SIGKILL";
    case TEnd::HangUp: return "SIGHUP";
    case TEnd::XServerGone: return "X server killed";
    }
    return "";
}

// A port where nothing listens: the connection at the showing is refused.
quint16 ClosedPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// A real X server of the test's own, on the display it picked itself.
class Xvfb {
public:
    Xvfb()
    {
        process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                               QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("1024x768x24")});
        if (!process.waitForStarted(10000))
            return;
        QByteArray out;
        while (!out.contains('\n') && process.waitForReadyRead(10000))
            out += process.readAllStandardOutput();
        if (out.trimmed().toInt() > 0 || out.trimmed() == "0")
            display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
    }
    ~Xvfb() { Kill(); }
    void Kill()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    QString display;

private:
    QProcess process;
};

class Game {
public:
    explicit Game(const TempDir &dir, quint16 showPort, const QString &display = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.Path());
        env.insert("XDG_CONFIG_HOME", dir.File("config"));
        env.insert("TAZMO_SMTP_HOST", "127.0.0.1");
        env.insert("TAZMO_SMTP_PORT", QString::number(showPort));
        env.insert("TAZMO_SCORE_MAILBOX", Mailbox);
        env.insert("TAZMO_SENDER", "tazmo@zelvix.test");
        env.insert("TAZMO_SMTP_TLS", "auto");
        if (display.isEmpty()) {
            env.insert("QT_QPA_PLATFORM", "offscreen");
        } else {
            env.insert("QT_QPA_PLATFORM", "xcb");
            env.insert("DISPLAY", display);
        }
        process.setProcessEnvironment(env);
    }
    void Start(const QStringList &args)
    {
        process.start(QStringLiteral(TAZMO_SEND_CHILD), args);
        EXPECT_TRUE(process.waitForStarted(10000));
    }
    bool Finish(int ms = 20000)
    {
        if (process.waitForFinished(ms))
            return true;
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    QString Output() { return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()); }
    QProcess process;
};

// Every file left in the outbox, whatever its name.
QStringList Files(const TempDir &dir)
{
    return QDir(dir.File("outbox")).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray HeaderOf(const QByteArray &wire, const QByteArray &name)
{
    for (const QByteArray &line : wire.split('\n'))
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).trimmed();
    return {};
}

TEST(KilledSend, ThePressedMailOutlivesEveryEndAtEveryStepAndGoesAtTheNextStart)
{
    SmtpTestServer up;
    up.Start();
    const quint16 closed = ClosedPort();
    // "GREETING": the connection made for the send itself, after the relay was away at the
    // showing; from "MAIL" on, the one made at the showing.
    const QStringList steps{"GREETING", "EHLO", "MAIL", "RCPT", "DATA", "TEXT"};
    int score = 100;
    for (const QString &step : steps) {
        SmtpTestServer stalling;
        SmtpTestServer::Options options;
        options.Delays[step] = 60;
        stalling.Start(options);
        const bool connectAtSend = step == "GREETING" || step == "EHLO";
        for (const TEnd end : {TEnd::Kill, TEnd::HangUp, TEnd::XServerGone}) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(QString::fromLatin1(nameOf(end)), step).toStdString());
            ++score;
            TempDir dir;
            std::unique_ptr<Xvfb> x;
            if (end == TEnd::XServerGone) {
                x = std::make_unique<Xvfb>();
                ASSERT_FALSE(x->display.isEmpty()) << "Xvfb did not start";
            }
            const qsizetype reachedBefore = stalling.Steps().count(step);
            Game game(dir, connectAtSend ? closed : stalling.Port(), x ? x->display : QString());
            game.Start({dir.Path(), "send", QString::number(score), QString::number(stalling.Port())});
            QTRY_VERIFY_WITH_TIMEOUT(stalling.Steps().count(step) > reachedBefore
                                         || game.process.state() == QProcess::NotRunning,
                                     20000);
            ASSERT_EQ(game.process.state(), QProcess::Running) << game.Output().toStdString();
            switch (end) {
            case TEnd::Kill: ::kill(pid_t(game.process.processId()), SIGKILL); break;
            case TEnd::HangUp: ::kill(pid_t(game.process.processId()), SIGHUP); break;
            case TEnd::XServerGone: x->Kill(); break;
            }
            ASSERT_TRUE(game.Finish()) << "the game did not end";
            const QString output = game.Output();
            if (end == TEnd::HangUp) {
                EXPECT_EQ(game.process.exitStatus(), QProcess::NormalExit);
                EXPECT_EQ(game.process.exitCode(), 0) << output.toStdString();
            }
            EXPECT_TRUE(up.Messages().size() == size_t(score - 101)) << "nothing reached the other relay";

            // Whole, in the outbox, under its waiting name or still claimed.
            const QStringList left = Files(dir);
            ASSERT_EQ(left.size(), 1) << left.join(", ").toStdString() << "\n" << output.toStdString();
            EXPECT_TRUE(QRegularExpression("\\.eml(\\.claimed-\\d+)?$").match(left[0]).hasMatch()) << left[0].toStdString();
            const QByteArray kept = dir.Read("outbox/" + left[0]);
            ASSERT_TRUE(TOutbox::Parse(kept).has_value()) << kept.left(200).toStdString();
            EXPECT_TRUE(kept.contains(QString("\r\n%1 by : annie\r\n").arg(score).toUtf8()));

            // The next start sends it, and the outbox is empty.
            Game next(dir, up.Port());
            next.Start({dir.Path(), "deliver"});
            ASSERT_TRUE(next.Finish()) << "the next start did not end";
            const QString nextOutput = next.Output();
            const auto delivered = up.Messages();
            ASSERT_EQ(delivered.size(), size_t(score - 100)) << nextOutput.toStdString();
            EXPECT_EQ(delivered.back().Header("Message-ID"), HeaderOf(kept, "Message-ID"));
            EXPECT_TRUE(delivered.back().Body().startsWith(QString("%1 by : annie\r\n").arg(score).toUtf8()));
            EXPECT_EQ(Files(dir), QStringList()) << nextOutput.toStdString();
        }
    }
}
}
