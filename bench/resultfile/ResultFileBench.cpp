// Decoding a large companion file against only reading its bytes. Goal: ReadResultFile keeps at
// least half the throughput of the plain read.
#include "CompanionEncoder.h"
#include "ResultFileFormat.h"
#include "ResultFile.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>

namespace {

// Lines of every length and row, as a chatty companion program might leave them.
QByteArray LargeCompanionFile(int lineCount)
{
    std::mt19937 random(4711);
    QList<CompanionLine> lines;
    for (int i = 0; i < lineCount; ++i) {
        const int row = 1 + int(random() % ResultFileFormat::KeyRowCount);
        const int length = int(random() % (ResultFileFormat::MaxPayloadLength + 1));
        QByteArray text;
        for (int k = 0; k < length; ++k)
            text.append(char(32 + random() % 95));
        lines.append({row, text});
    }
    return EncodeCompanionFile(lines);
}

class CompanionFile : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State &) override
    {
        if (!fileName.isEmpty())
            return;
        bytes = LargeCompanionFile(200000);
        fileName = dir.filePath(QStringLiteral("Large.qxf"));
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
    }

    QTemporaryDir dir;
    QString fileName;
    QByteArray bytes;
};

BENCHMARK_DEFINE_F(CompanionFile, ReadBytesOnly)(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(TStringList::ReadFileBytes(fileName));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The same file read the way every other text file of the program is read, without unscrambling.
BENCHMARK_DEFINE_F(CompanionFile, LoadAsTextList)(benchmark::State &state)
{
    for (auto _ : state) {
        TStringList lines;
        lines.LoadFromFile(fileName);
        benchmark::DoNotOptimize(lines.Count());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK_DEFINE_F(CompanionFile, ReadResultFile)(benchmark::State &state)
{
    for (auto _ : state) {
        TStringList lines;
        ReadResultFile(fileName, lines);
        benchmark::DoNotOptimize(lines.Count());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK_DEFINE_F(CompanionFile, DecodeInMemory)(benchmark::State &state)
{
    for (auto _ : state) {
        TStringList lines;
        DecodeResultBytes(bytes, lines);
        benchmark::DoNotOptimize(lines.Count());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK_REGISTER_F(CompanionFile, ReadBytesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(CompanionFile, LoadAsTextList)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(CompanionFile, ReadResultFile)->Unit(benchmark::kMillisecond);
BENCHMARK_REGISTER_F(CompanionFile, DecodeInMemory)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
