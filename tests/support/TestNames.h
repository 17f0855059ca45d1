#pragma once
// A case's description as a test name: GoogleTest takes letters, digits and '_' only.
#include <cctype>
#include <string>

inline std::string TestNameOf(std::string description)
{
    for (char &c : description)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return description;
}
