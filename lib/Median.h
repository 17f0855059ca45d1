#pragma once
// The one median of the program's figures.
#include <vector>

// The median of the values, which it reorders; of an even count the mean of the middle two;
// 0 of none.
double MedianOf(std::vector<double> &values);
// The median absolute deviation of the values from their median.
double MedianAbsoluteDeviation(std::vector<double> values);
