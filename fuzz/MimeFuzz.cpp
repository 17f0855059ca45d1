// Arbitrary bytes as a mail, as the league's MIME reader meets them. Besides the sanitizers'
// checks and the run's time limit for one input: a refusal always has a reason, a mail read
// keeps within its budget (parts, depth), a decoding never yields more bytes than it was given,
// and the header value readers look at a number of bytes linear in the mail's size.
#include "Mime.h"

#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void fault(const char *what)
{
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

int walk(const TMimePart &part, int depth, const TMimeLimits &limits, TDecodeBudget &budget)
{
    if (depth > limits.MaxDepth)
        fault("a mail read nests deeper than its limit");
    int parts = int(part.Parts.size());
    (void)part.FileName();
    (void)part.ContentType();
    (void)Mime::DecodeWords(part.Field("subject"));
    QString error;
    if (const auto decoded = part.Decoded(error, &budget); decoded && decoded->size() > part.Body.size())
        fault("a decoding yields more bytes than the part holds");
    QString why;
    if (!part.Text(why) && why.isEmpty())
        fault("a part that cannot be read as text has no reason");
    for (const TMimePart &child : part.Parts)
        parts += walk(child, depth + 1, limits, budget);
    return parts;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The fuzzer's own buffer, not a copy, so that a read past the input is caught.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const TMimeLimits limits;
    const qint64 before = Mime::ScanSteps();
    QString error;
    const auto mail = Mime::Parse(bytes, error, limits);
    if (!mail) {
        if (error.isEmpty())
            fault("a mail was refused without a reason");
    } else {
        TDecodeBudget budget(limits);
        if (walk(*mail, 0, limits, budget) > limits.MaxParts)
            fault("a mail read has more parts than its limit");
    }
    (void)Mime::DecodeWords(bytes);
    (void)Mime::Parameter(bytes, "filename");
    if (Mime::ScanSteps() - before > 4096 + 64 * qint64(size))
        fault("the header value readers looked at more bytes than a linear reading would");
    return 0;
}
