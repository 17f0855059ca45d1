// The real program, started as a child process on a folder of its own, ended by the signals a
// log-out (SIGTERM) or Ctrl+C (SIGINT) sends: it ends as closing its window does, files saved.
#include "TempDir.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

namespace {
// Whether process pid has a handler of its own for signal (Linux: SigCgt in /proc).
bool Catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

class ProgramEnd : public ::testing::TestWithParam<int> {};

TEST_P(ProgramEnd, SignalEndsTheRunWithTheFilesSaved)
{
    TempDir dir;
    // The program keeps its files beside itself: a copy of it in the test's folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAZMO_PROGRAM), dir.File("Tazmo")));
    QFile::setPermissions(dir.File("Tazmo"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Written back with CR LF line ends only by the end of a run.
    dir.Write("Tazmo.sco", "900\n500\n");

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir.Path());
    env.remove("TAZMO_QUIT_AFTER_SHOW");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(dir.Path());
    program.start(dir.File("Tazmo"), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // The signal comes once the program listens for it; the instructions box is then up or
    // about to be, and the run is in its event loop.
    QTRY_VERIFY_WITH_TIMEOUT(Catches(program.processId(), GetParam()), 20000);
    ::kill(pid_t(program.processId()), GetParam());
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("900\r\n500\r\n"));
    EXPECT_EQ(dir.Read("Tazmo.ifo"), QByteArray("\r\n\r\n\r\n\r\n\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEnd, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto &info) { return std::string(info.param == SIGTERM ? "Term" : "Int"); });
}
