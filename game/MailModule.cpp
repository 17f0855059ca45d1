// The entry of the module "tazmo-mail" (Parts.h).
#include "MailPart.h"

extern "C" __attribute__((visibility("default"))) const TMailPart *tazmo_mail_part()
{
    return &LinkedMailPart();
}
