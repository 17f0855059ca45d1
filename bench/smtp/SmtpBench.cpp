// How long one score mail takes, connection and QUIT included, to the local aiosmtpd server,
// plain, with STARTTLS and with STARTTLS and a login: Tazmo's mail component in this process,
// the same component started as a process of its own, and Debian's swaks sending the same mail
// the same way in the same run. The goal: no slower than swaks. A process-to-process comparison
// is the fair one, since swaks's time includes starting Perl; both ratios are printed.
#include "NMSMTP.h"
#include "SmtpTestServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>

namespace {
constexpr int Iterations = 20;
const char *const SendOnce = "--send-once";
const char *const User = "bench";
const char *const Password = "bench-secret";

enum class Mode { Plain, StartTls, StartTlsAuth };
const char *const ModeNames[] = {"Plain", "StartTls", "StartTlsAuth"};

SmtpTestServer *server = nullptr;
QString self;
QString caFile;

TPostMessage scoreMail()
{
    return {"zoe@example.org", "Zoë Player", {"scores@example.org"}, "Tazmo score",
            {"1234 by : zoe", " ", "Zoë Player, zoe@example.org, 555 0100, 1 Main Street", " ",
             "Level 1: 00:00:01.234", "Level 2: 00:00:02.345", "Bonus: 250"}};
}

void sendWithTazmo(quint16 port, Mode mode, const QString &ca)
{
    TNMSMTP smtp;
    smtp.Host = "localhost";
    smtp.Port = port;
    smtp.TlsMode = mode == Mode::Plain ? TTlsMode::Off : TTlsMode::Required;
    smtp.CaFile = mode == Mode::Plain ? QString() : ca;
    if (mode == Mode::StartTlsAuth) {
        smtp.User = User;
        smtp.SetPassword(Password);
    }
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

void BM_TazmoInProcess(benchmark::State &state, Mode mode)
{
    const size_t before = server->Messages().size();
    for (auto _ : state) {
        try {
            sendWithTazmo(server->Port(), mode, caFile);
        } catch (const ESmtpError &error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    check(state, before);
}

void BM_TazmoAsProcess(benchmark::State &state, Mode mode)
{
    const size_t before = server->Messages().size();
    for (auto _ : state)
        if (!runProcess(self, {SendOnce, QString::number(server->Port()), QString::number(int(mode)), caFile})) {
            state.SkipWithError("the sending process failed");
            return;
        }
    check(state, before);
}

void BM_Swaks(benchmark::State &state, Mode mode)
{
    const TPostMessage mail = scoreMail();
    QStringList arguments{"--server", "localhost", "--port", QString::number(server->Port()),
                          "--helo", "[127.0.0.1]", "--from", mail.FromAddress,
                          "--to", mail.ToAddress.first(), "--header", "Subject: " + mail.Subject,
                          "--h-From", "\"" + mail.FromName + "\" <" + mail.FromAddress + ">",
                          "--body", mail.Body.join("\n"), "--hide-all"};
    // The same checks as Tazmo's: the certificate is verified against the test CA.
    if (mode != Mode::Plain)
        arguments += QStringList{"--tls", "--tls-verify", "--tls-ca-path", caFile};
    if (mode == Mode::StartTlsAuth)
        arguments += QStringList{"--auth", "PLAIN", "--auth-user", User, "--auth-password", Password};
    const size_t before = server->Messages().size();
    for (auto _ : state)
        if (!runProcess("swaks", arguments)) {
            state.SkipWithError("swaks failed (is the swaks package installed?)");
            return;
        }
    check(state, before);
}

void registerAll()
{
    for (const Mode mode : {Mode::Plain, Mode::StartTls, Mode::StartTlsAuth}) {
        const std::string name = ModeNames[int(mode)];
        for (auto *b : {benchmark::RegisterBenchmark(("TazmoInProcess/" + name).c_str(), BM_TazmoInProcess, mode),
                        benchmark::RegisterBenchmark(("TazmoAsProcess/" + name).c_str(), BM_TazmoAsProcess, mode),
                        benchmark::RegisterBenchmark(("Swaks/" + name).c_str(), BM_Swaks, mode)})
            b->Iterations(Iterations)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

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
    if (argc == 5 && qstrcmp(argv[1], SendOnce) == 0) {
        try {
            sendWithTazmo(quint16(QByteArray(argv[2]).toUShort()), Mode(QByteArray(argv[3]).toInt()),
                          QString::fromLocal8Bit(argv[4]));
            return 0;
        } catch (const ESmtpError &error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }

    benchmark::Initialize(&argc, argv);
    // One server offers STARTTLS and a login; the plain runs use neither.
    QTemporaryDir certificates;
    SmtpTestServer smtpServer;
    try {
        const SmtpTestServer::Certificates made = SmtpTestServer::MakeCertificates(certificates.path());
        SmtpTestServer::Options options;
        options.TlsCert = made.CertFile;
        options.TlsKey = made.KeyFile;
        options.AuthUser = User;
        options.AuthPassword = Password;
        smtpServer.Start(options);
        caFile = made.CaFile;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    server = &smtpServer;
    self = QCoreApplication::applicationFilePath();
    registerAll();

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const auto ms = [&](const std::string &name) { return collector.Ms.count(name) ? collector.Ms[name] : 0.0; };
    std::printf("\nOne score mail to the local aiosmtpd server (connect, send, QUIT), mean of %d:\n", Iterations);
    bool missed = false;
    for (const char *mode : ModeNames) {
        const double inProcess = ms(std::string("TazmoInProcess/") + mode);
        const double asProcess = ms(std::string("TazmoAsProcess/") + mode);
        const double swaks = ms(std::string("Swaks/") + mode);
        std::printf("  %-13s Tazmo in process %8.2f ms, as a process %8.2f ms, swaks %8.2f ms", mode, inProcess,
                    asProcess, swaks);
        if (swaks > 0)
            std::printf("; ratio %.3f in process, %.3f process to process", inProcess / swaks, asProcess / swaks);
        std::printf("\n");
        missed = missed || (swaks > 0 && (asProcess > swaks || inProcess > swaks));
    }
    std::printf("  goal: each ratio at most 1%s\n", missed ? "; GOAL MISSED for at least one" : "");
    return 0;
}
