// How long one score mail takes, connection and QUIT included, to the local aiosmtpd server:
// Tazmo's mail component in this process, the same component started as a process of its
// own, and Debian's swaks sending the same mail in the same run. The goal: no slower than
// swaks. A process-to-process comparison is the fair one, since swaks's time includes
// starting Perl; both ratios are printed.
#include "NMSMTP.h"
#include "SmtpTestServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>

namespace {
constexpr int Iterations = 20;
const char *const SendOnce = "--send-once";

SmtpTestServer *server = nullptr;
QString self;

TPostMessage scoreMail()
{
    return {"zoe@example.org", "Zoë Player", {"scores@example.org"}, "Tazmo score",
            {"1234 by : zoe", " ", "Zoë Player, zoe@example.org, 555 0100, 1 Main Street", " ",
             "Level 1: 00:00:01.234", "Level 2: 00:00:02.345", "Bonus: 250"}};
}

void sendWithTazmo(quint16 port)
{
    TNMSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = port;
    smtp.TlsMode = TTlsMode::Off;
    smtp.PostMessage = scoreMail();
    smtp.Connect();
    smtp.SendMail();
    smtp.Disconnect();
}

bool runProcess(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void check(benchmark::State &state, size_t before)
{
    if (server->Messages().size() != before + size_t(state.iterations()))
        state.SkipWithError("not every mail arrived");
}

void BM_TazmoInProcess(benchmark::State &state)
{
    const size_t before = server->Messages().size();
    for (auto _ : state) {
        try {
            sendWithTazmo(server->Port());
        } catch (const ESmtpError &error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    check(state, before);
}

void BM_TazmoAsProcess(benchmark::State &state)
{
    const size_t before = server->Messages().size();
    for (auto _ : state)
        if (!runProcess(self, {SendOnce, QString::number(server->Port())})) {
            state.SkipWithError("the sending process failed");
            return;
        }
    check(state, before);
}

void BM_Swaks(benchmark::State &state)
{
    const TPostMessage mail = scoreMail();
    const QStringList arguments{"--server", "127.0.0.1", "--port", QString::number(server->Port()),
                                "--helo", "[127.0.0.1]", "--from", mail.FromAddress,
                                "--to", mail.ToAddress.first(), "--header", "Subject: " + mail.Subject,
                                "--h-From", "\"" + mail.FromName + "\" <" + mail.FromAddress + ">",
                                "--body", mail.Body.join("\n"), "--hide-all"};
    const size_t before = server->Messages().size();
    for (auto _ : state)
        if (!runProcess("swaks", arguments)) {
            state.SkipWithError("swaks failed (is the swaks package installed?)");
            return;
        }
    check(state, before);
}

BENCHMARK(BM_TazmoInProcess)->Iterations(Iterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TazmoAsProcess)->Iterations(Iterations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Swaks)->Iterations(Iterations)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, and the mean wall time of each benchmark kept for the comparison.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Ms;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (!run.error_occurred)
                Ms[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
};
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], SendOnce) == 0) {
        try {
            sendWithTazmo(quint16(QByteArray(argv[2]).toUShort()));
            return 0;
        } catch (const ESmtpError &error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }

    benchmark::Initialize(&argc, argv);
    SmtpTestServer smtpServer;
    try {
        smtpServer.Start();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    server = &smtpServer;
    self = QCoreApplication::applicationFilePath();

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const auto ms = [&](const char *name) { return collector.Ms.count(name) ? collector.Ms[name] : 0.0; };
    const double inProcess = ms("BM_TazmoInProcess"), asProcess = ms("BM_TazmoAsProcess"), swaks = ms("BM_Swaks");
    std::printf("\nOne score mail to the local aiosmtpd server (connect, send, QUIT), mean of %d:\n", Iterations);
    std::printf("  Tazmo, in this process:  %8.2f ms\n", inProcess);
    std::printf("  Tazmo, as a process:     %8.2f ms\n", asProcess);
    std::printf("  swaks:                   %8.2f ms\n", swaks);
    if (swaks > 0) {
        std::printf("  ratio Tazmo/swaks: %.3f in process, %.3f process to process (goal: at most 1)\n",
                    inProcess / swaks, asProcess / swaks);
        if (asProcess > swaks || inProcess > swaks)
            std::printf("  GOAL MISSED: slower than swaks\n");
    }
    return 0;
}
