#include "Tazmo_Lib.h"

namespace {
uint32_t state = 0;
}

int32_t RandomBelow(int32_t N)
{
    state = state * 134775813u + 1u;
    return int32_t((uint64_t(uint32_t(N)) * state) >> 32);
}

void ResetRandom(uint32_t newState)
{
    state = newState;
}
