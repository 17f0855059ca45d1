#pragma once
#include <cstdint>

// The program-wide random generator: the same sequence in every run.
int32_t RandomBelow(int32_t N);
// The same step on a state of its own, so that a reader of a game can replay its squares.
int32_t RandomBelow(uint32_t &state, int32_t N);
// The program-wide generator's state now, as a game's record keeps it when Start is pressed.
uint32_t RandomState();
// For tests: puts the generator back to its state at program start.
void ResetRandom(uint32_t state = 0);
