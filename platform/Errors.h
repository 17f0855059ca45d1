#pragma once
// The one failure type of the program. Its message is the text the user sees in the
// application error box, so the platform's texts are kept here exactly.
#include <QString>
#include <stdexcept>

class EPlatformError : public std::runtime_error {
public:
    explicit EPlatformError(const QString &message, const QString &reason = QString());
    QString Message() const { return message; }
    // Why, when more is known than the message says ("it is a named pipe, not a file").
    QString Reason() const { return reason; }

private:
    QString message;
    QString reason;
};

namespace PlatformErrors {
[[noreturn]] void ListIndex(int index);                   // "List index out of bounds (%d)"
[[noreturn]] void InvalidInteger(const QString &text);    // "'%s' is not a valid integer value"
[[noreturn]] void CannotOpen(const QString &fileName, const QString &reason = QString());  // "Cannot open file %s"
[[noreturn]] void CannotCreate(const QString &fileName);  // "Cannot create file %s"
[[noreturn]] void StreamWrite(const QString &fileName);  // "Stream write error (%s)"
[[noreturn]] void DateEncode();                           // "Invalid argument to date encode"
}
