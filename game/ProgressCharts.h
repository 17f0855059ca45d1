#pragma once
// The progress window's charts, each drawn anew from the data: the last game stage by stage,
// every stage over all games, the total of every game.
#include "ProgressData.h"

class QChart;

// An axis of whole numbers: its range and the step between its labels, a whole 1, 2 or 5
// times a power of ten, so no two labels read the same, whatever few values there are.
struct TWholeAxis {
    double Min = 0;
    double Max = 1;
    double Step = 1;
};
TWholeAxis WholeAxis(double low, double high, int labels);

QChart *LastGameChart(const TProgressData &data);
QChart *StagesChart(const TProgressData &data);
QChart *TotalsChart(const TProgressData &data);
