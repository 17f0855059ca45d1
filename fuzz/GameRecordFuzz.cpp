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
    QString error;
    const std::optional<TGameReport> report = TGameReport::FromJson(bytes, error);
    if (!report) {
        if (error.isEmpty())
            fault("a record was refused without a reason");
        return 0;
    }
    const QByteArray written = report->ToJson();
    QString again;
    const std::optional<TGameReport> reread = TGameReport::FromJson(written, again);
    if (!reread)
        fault("a record read does not read back once written");
    if (!(*reread == *report) || reread->ToJson() != written)
        fault("a record read back differs from the one written");
    (void)CheckGame(*report);
    return 0;
}
