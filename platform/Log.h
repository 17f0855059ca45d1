#pragma once
// The program's logging categories, off by default; QT_LOGGING_RULES turns them on, e.g.
// QT_LOGGING_RULES="tazmo.*=true". Nothing secret is ever logged.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSmtp)    // "tazmo.smtp": the mail conversation, redacted
Q_DECLARE_LOGGING_CATEGORY(lcFiles)   // "tazmo.files": refused, damaged and kept files
Q_DECLARE_LOGGING_CATEGORY(lcTiming)  // "tazmo.timing": clock fall-backs
