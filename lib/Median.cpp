/*
 * Finds medians by partial sorting; the deviation is a second median, taken over the distances
 * from the first.
 */
#include "Median.h"

#include <algorithm>
#include <cmath>

double MedianOf(std::vector<double> &values)
{
    if (values.empty())
        return 0;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1)
        return upper;
    // nth_element leaves nothing larger before the middle, so the largest there is the lower one:
    // 4, 1, 3, 2 gives 2.5.
    const double lower = *std::max_element(values.begin(), values.begin() + middle);
    return (lower + upper) / 2;
}

double MedianAbsoluteDeviation(std::vector<double> values)
{
    std::vector<double> copy = values;
    const double median = MedianOf(copy);
    for (double &v : values)
        v = std::abs(v - median);
    return MedianOf(values);
}
