#include "GameRules.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>

const std::array<TStageRule, TGameRules::StagesPerLevel> TGameRules::Stages = {{
    {10000, 0xFFFF00},  // yellow
    {9000, 0x00FF00},   // lime
    {8000, 0x00FFFF},   // aqua
    {7500, 0xFF00FF},   // fuchsia
    {7000, 0xFF0000},   // red
    {6500, 0x0000FF},   // blue
    {7000, 0x808000},   // olive
    {7500, 0x008000},   // green
    {8000, 0x008080},   // teal
    {9000, 0x800080},   // purple
    {9500, 0x800000},   // maroon
    {10000, 0x000080},  // navy
}};

const TStageRule &TGameRules::Stage(int stage)
{
    if (stage < 1 || stage > MaxStages)
        throw std::out_of_range("stage out of range");
    return Stages[size_t(StageOfLevel(stage) - 1)];
}

QString TGameRules::TargetText(int stage)
{
    const int32_t ms = TargetMs(stage);
    return QStringLiteral("%1:%2:%3")
        .arg(ms / 60000, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

int32_t TGameRules::Packed(int64_t ms)
{
    const long long r = std::llabs(ms) % 86400000LL;
    const long long hours = r / 3600000;
    const long long minutes = (r / 60000) % 60;
    const long long seconds = (r % 60000) / 1000;
    return int32_t(hours * 10000000 + minutes * 100000 + seconds * 1000 + r % 1000);
}

int32_t TGameRules::StageClickScore(int level, int stage)
{
    int32_t score = 0;
    for (int cycle = 1; cycle <= CyclesInStage(level, stage); ++cycle)
        score = Add(score, ClickScore(stage, level, 2 * cycle));
    return score;
}

QPoint TGameRules::SquareCentre(int level, int square)
{
    // Left and top of the square in the level's placing, plus half the largest square.
    if (square < 1 || square > 5 || level < 1 || level > MaxLevels)
        throw std::out_of_range("no such square");
    const TPlace &place = Placing(level, square);
    return QPoint(place.Left, place.Top) + QPoint(32, 32);
}

int64_t TGameRules::ExactTotal(int levels, std::span<const int32_t> stageTimes)
{
    if (levels < 1 || levels > MaxLevels || stageTimes.size() < size_t(levels * StagesPerLevel))
        throw std::invalid_argument("not a whole game");
    int64_t total = 0;
    for (int level = 1; level <= levels; ++level)
        for (int stage = 1; stage <= StagesPerLevel; ++stage) {
            const int32_t ms = stageTimes[size_t((level - 1) * StagesPerLevel + stage - 1)];
            total += StageClickScore(level, stage);
            total += TimeScore(stage, ms);
        }
    return total;
}

int32_t TGameRules::Clamp32(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
