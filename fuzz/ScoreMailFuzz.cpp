// Arbitrary bytes as a mail in the maker's Maildir, through the league's score-mail reader and
// every check that needs no database. Besides the sanitizers' checks and the run's time limit
// for one input: a refused mail always has a reason, a signed one a whole signature, and the
// mail always has a key to be counted once by.
#include "Filing.h"
#include "ScoreMail.h"

#include <cstdio>
#include <cstdlib>
#include <sodium.h>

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
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        fault("libsodium cannot start");
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const TScoreMail mail = TScoreMail::Read(bytes);
    if (mail.Kind == TScoreMail::TKind::Refused && mail.Reason.isEmpty())
        fault("a mail was refused without a reason");
    if (mail.Kind == TScoreMail::TKind::Signed && mail.Signature.size() != 64)
        fault("a signed mail without a whole signature");
    if (mail.Kind != TScoreMail::TKind::Refused && !mail.TextTotal)
        fault("a score mail without its total");
    (void)TScoreMail::ReadHeaderOnly(bytes);

    TFiling filing;
    CheckMail(filing, bytes, TLeagueSettings{});
    if (filing.MessageId.isEmpty())
        fault("a mail without a key to be counted once by");
    if (filing.Kind == TScoreMail::TKind::Refused && filing.Refusal.isEmpty())
        fault("a mail was refused without a reason");
    if (filing.Kind == TScoreMail::TKind::Signed && !filing.Report)
        fault("a signed mail without its record");
    return 0;
}
