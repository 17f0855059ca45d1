// Compiled into each program that links the parts in (the tests, the tools): the parts come
// from the program itself rather than from the modules.
#include "MailPart.h"
#include "ProgressPart.h"

namespace {
[[maybe_unused]] const bool linked = (UseLinkedParts(LinkedProgressPart(), LinkedMailPart()), true);
}
