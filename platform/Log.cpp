#include "Log.h"

Q_LOGGING_CATEGORY(lcSmtp, "tazmo.smtp", QtWarningMsg)
Q_LOGGING_CATEGORY(lcFiles, "tazmo.files", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTiming, "tazmo.timing", QtWarningMsg)
