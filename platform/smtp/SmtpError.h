#pragma once
// The mail component's failure: the server's reply code and text when the server refused a
// step, or code 0 and a plain local reason (no connection, a time-out, a refused sender name).
#include "Errors.h"

class ESmtpError : public EPlatformError {
public:
    explicit ESmtpError(const QString &reason);
    ESmtpError(int replyCode, const QString &replyText);

    int ReplyCode() const { return replyCode; }
    QString ReplyText() const { return replyText; }

private:
    int replyCode = 0;
    QString replyText;
};
