#include "GameRules.h"

#include <cstdlib>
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

int32_t TGameRules::Total(int levels, std::span<const int32_t> stageTimes)
{
    if (levels < 1 || levels > MaxLevels || stageTimes.size() < size_t(levels * StagesPerLevel))
        throw std::invalid_argument("not a whole game");
    int32_t total = 0;
    for (int level = 1; level <= levels; ++level)
        for (int stage = 1; stage <= StagesPerLevel; ++stage) {
            const int32_t ms = stageTimes[size_t((level - 1) * StagesPerLevel + stage - 1)];
            total = Add(total, StageClickScore(level, stage));
            total = Add(total, TimeScore(stage, ms));
        }
    return total;
}
