// The real program, started as a child process on a folder of its own, ended by the signals a
// log-out (SIGTERM), a closed session or terminal (SIGHUP) or Ctrl+C (SIGINT) sends: it ends as
// closing its window does, files saved, and waits for nobody: a box it would show at the end
// says its text on the terminal instead.
#include "TempDir.h"

#include "RegularFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>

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

// The signal, and whether a named pipe stands where the score file's lock goes: the save at the
// end then reports it in a box, which nobody answers.
struct Ending {
    int signal;
    bool pipeAtLock;
};

class ProgramEnd : public ::testing::TestWithParam<Ending> {};

TEST_P(ProgramEnd, SignalEndsTheRunWithTheFilesSavedWithoutWaitingForABox)
{
    const Ending &c = GetParam();
    TempDir dir;
    // The program keeps its files beside itself: a copy of it in the test's folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAZMO_PROGRAM), dir.File("Tazmo")));
    QFile::setPermissions(dir.File("Tazmo"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Written back with CR LF line ends only by the end of a run.
    dir.Write("Tazmo.sco", "900\n500\n");
    if (c.pipeAtLock) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir.File("Tazmo.sco.lock")).constData(), 0600), 0);
    }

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
    QTRY_VERIFY_WITH_TIMEOUT(Catches(program.processId(), c.signal), 20000);
    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(program.processId()), c.signal);
    // Nobody answers a box here: a run that waited for one would never end. The bound is
    // generous for a loaded machine; the time it took is in the output.
    ASSERT_TRUE(program.waitForFinished(5000)) << "still running after the signal";
    std::cout << "ended " << ending.elapsed() << " ms after the signal\n";
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(dir.Read("Tazmo.sco"), QByteArray("900\r\n500\r\n"));
    EXPECT_EQ(dir.Read("Tazmo.ifo"), QByteArray("\r\n\r\n\r\n\r\n\r\n"));
    if (c.pipeAtLock) {
        // What the box would have said is on the terminal, and the pipe is left as it was.
        EXPECT_TRUE(errors.contains("is not a lock file")) << errors.toStdString();
        EXPECT_EQ(TRegularFile::NotAFile(dir.File("Tazmo.sco.lock")), QStringLiteral("a named pipe"));
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEnd,
                         ::testing::Values(Ending{SIGTERM, false}, Ending{SIGHUP, false}, Ending{SIGINT, false},
                                           Ending{SIGTERM, true}, Ending{SIGHUP, true}),
                         [](const auto &info) {
                             const int signal = info.param.signal;
                             return std::string(signal == SIGTERM ? "Term" : signal == SIGHUP ? "Hup" : "Int")
                                 + (info.param.pipeAtLock ? "WithAPipeAtTheLock" : "");
                         });
}
