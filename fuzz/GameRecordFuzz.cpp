// Arbitrary bytes as a game record, as the league reads them from a mail. Besides the
// sanitizers' checks: a refusal always has a reason, a record read writes back to bytes that
// read as the same record, and the whole-game check answers for any record read.
#include "GameCheck.h"
#include "GameReport.h"

#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void fault(const char *what)
{
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The fuzzer's own buffer, not a copy, so that a read past the input is caught.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const TFileValue<TGameReport> report = TGameReport::FromJson(bytes);
    if (!report.Ok()) {
        if (report.Message().isEmpty())
            fault("a record was refused without a reason");
        return 0;
    }
    const QByteArray written = report->ToJson();
    const TFileValue<TGameReport> reread = TGameReport::FromJson(written);
    if (!reread.Ok())
        fault("a record read does not read back once written");
    if (!(reread.Value() == report.Value()) || reread->ToJson() != written)
        fault("a record read back differs from the one written");
    (void)CheckGame(report.Value());
    return 0;
}
