#include "KitFailure.h"

#include <cstdio>

namespace {
TKitFailureHandler &handler()
{
    static TKitFailureHandler current;
    return current;
}
}

void SetKitFailureHandler(TKitFailureHandler newHandler)
{
    handler() = std::move(newHandler);
}

void KitFailure(const QString &text)
{
    if (handler())
        handler()(text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(text));
}
