#include "HonestGame.h"

#include "GameRules.h"
#include "Tazmo_Lib.h"

#include <span>
#include <stdexcept>

namespace {
constexpr int CentreSquare = 5;

TClick click(int level, int stage, int64_t ms, int square, bool hit, int n)
{
    TClick c{level, stage, ms, square, hit, std::nullopt, std::nullopt};
    // Small offsets from the square's centre, different from click to click.
    if (square != 0) {
        c.Dx = n % 7 - 3;
        c.Dy = 2 - n % 5;
    }
    return c;
}
}

std::vector<int32_t> TargetTimes(int levels)
{
    std::vector<int32_t> times;
    for (int s = 1; s <= levels * TGameRules::StagesPerLevel; ++s)
        times.push_back(TGameRules::TargetMs(s));
    return times;
}

TGameReport HonestGame(const THonestGame &game)
{
    const int levels = int(game.StageTimes.size()) / TGameRules::StagesPerLevel;
    if (levels < 1 || levels > TGameRules::MaxLevels || game.StageTimes.size() % TGameRules::StagesPerLevel != 0)
        throw std::invalid_argument("12 or 24 stage times");

    TGameReport report;
    report.ProgramName = QStringLiteral("Zelvix Tazmo");
    report.ProgramVersion = QStringLiteral("1.0");
    report.Game = QUuid::createUuid();
    report.Nickname = game.Nickname;
    report.Random = game.Random;
    report.PublicKey = QByteArray(32, '\0');
    if (!report.Played.SetFinishedText(game.Finished))
        throw std::invalid_argument("not a finish stamp");
    report.Played.Levels = levels;
    for (size_t s = 0; s < game.StageTimes.size(); ++s)
        report.Played.Times[s] = game.StageTimes[s];
    report.Played.Total = TGameRules::Total(levels, std::span<const int32_t>(game.StageTimes));

    uint32_t random = game.Random;
    int64_t stageStart = 0;  // Start's event
    int n = 0;
    for (int level = 1; level <= levels; ++level) {
        if (level == 2)
            stageStart += game.LevelPauseMs;
        for (int stage = 1; stage <= TGameRules::StagesPerLevel; ++stage) {
            const int64_t time = game.StageTimes[size_t((level - 1) * TGameRules::StagesPerLevel + stage - 1)];
            const int hits = TGameRules::HitsInStage(level, stage);
            int armed = CentreSquare;
            for (int h = 1; h <= hits; ++h) {
                const int64_t ms = stageStart + time * h / hits;
                report.Clicks.push_back(click(level, stage, ms, armed, true, ++n));
                armed = armed == CentreSquare ? RandomBelow(random, 4) + 1 : CentreSquare;
                if (game.Misses && h == 1) {
                    // Between the first centre hit and the outer one: nothing counts them.
                    const int64_t between = ms + time / hits / 2;
                    report.Clicks.push_back(click(level, stage, between, 0, false, ++n));
                    report.Clicks.push_back(click(level, stage, between, armed % 4 + 1, false, ++n));
                }
            }
            stageStart += time;
        }
    }
    return report;
}
