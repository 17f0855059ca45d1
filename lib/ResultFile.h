#pragma once
#include "TextList.h"

#include <QString>
#include <cstdint>

// Companion result files: reads and unscrambles the lines of FileName into Lines.
void ReadResultFile(const QString &FileName, TStringList &Lines);
constexpr int KeyRowLength = 80;
void GetKeyRow(int32_t RowNumber, int32_t (&Row)[KeyRowLength]);
