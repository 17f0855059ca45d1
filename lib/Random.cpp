#include "Random.h"

namespace {
uint32_t state = 0;
}

int32_t RandomBelow(uint32_t &s, int32_t N)
{
    s = s * 134775813u + 1u;
    return int32_t((uint64_t(uint32_t(N)) * s) >> 32);
}

int32_t RandomBelow(int32_t N)
{
    return RandomBelow(state, N);
}

uint32_t RandomState()
{
    return state;
}

void ResetRandom(uint32_t newState)
{
    state = newState;
}
