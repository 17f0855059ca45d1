#pragma once
// The progress part's table of calls (Parts.h), for the module's entry and for the programs
// that link the part in.
#include "Parts.h"

const TProgressPart &LinkedProgressPart();
