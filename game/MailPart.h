#pragma once
// The mail part's table of calls (game/Parts.h), for the module's entry and for the programs
// that link the part in.
#include "Parts.h"

const TMailPart &LinkedMailPart();
