// The entry of the module "tazmo-progress" (Parts.h).
#include "ProgressPart.h"

extern "C" __attribute__((visibility("default"))) const TProgressPart *tazmo_progress_part()
{
    return &LinkedProgressPart();
}
