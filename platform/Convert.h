#pragma once
// Decimal conversion of integers, with the platform's rules and error text.
#include <QString>
#include <cstdint>

// Leading blanks, then an optional sign and decimal digits, or (without a sign) hexadecimal
// digits after "$" or "0x"; nothing may follow, and the value must fit in signed 32 bits.
// Anything else fails with "'%s' is not a valid integer value".
int32_t StrToInt(const QString &text);
bool TryStrToInt(const QString &text, int32_t &value);
QString IntToStr(int64_t value);
