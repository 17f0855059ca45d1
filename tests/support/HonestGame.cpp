#include "HonestGame.h"

#include "GameRules.h"
#include "Random.h"

#include <cmath>
#include <span>
#include <stdexcept>

namespace {
constexpr int CentreSquare = 5;

// A small deterministic spread in [-1, 1] for the n-th value of a game.
double jitter(uint32_t n)
{
    uint32_t x = n * 2654435761u + 0x9E3779B9u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return double(x % 20001u) / 10000.0 - 1.0;
}

TClick click(int level, int stage, int64_t ms, int square, bool hit, int n)
{
    TClick c{level, stage, ms, square, hit, std::nullopt, std::nullopt};
    // Offsets from the square's centre that spread with its size, as a hand's do.
    if (square != 0) {
        const double half = TGameRules::SquareSize(stage) / 2.0 - 1;
        c.Dx = int(std::lround(half * 0.6 * jitter(uint32_t(2 * n))));
        c.Dy = int(std::lround(half * 0.6 * jitter(uint32_t(2 * n + 1))));
    }
    return c;
}

// How long a person takes for a move, before the stage's time scales it: an aimed move by
// Fitts' law, after a choice for an outer square, each with its own spread.
double weightOf(int level, int stage, int from, int to, int n)
{
    const QPoint a = TGameRules::SquareCentre(level, from);
    const QPoint b = TGameRules::SquareCentre(level, to);
    const double id = std::log2(std::hypot(a.x() - b.x(), a.y() - b.y()) / TGameRules::SquareSize(stage) + 1);
    const double base = (to == CentreSquare ? 0.10 : 0.35) + id / 5.0;
    return base * (1.0 + 0.25 * jitter(uint32_t(n) * 7u + 3u));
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
            // The squares of the stage in turn, and each hit's share of the stage's time.
            std::vector<int> squares;
            std::vector<double> weights;
            int armed = CentreSquare;
            int from = CentreSquare;
            double sum = 0;
            for (int h = 1; h <= hits; ++h) {
                squares.push_back(armed);
                weights.push_back(weightOf(level, stage, from == armed ? (armed % 4) + 1 : from, armed, n + h));
                sum += weights.back();
                from = armed;
                armed = armed == CentreSquare ? RandomBelow(random, 4) + 1 : CentreSquare;
            }
            double elapsed = 0;
            int64_t previous = stageStart;
            for (int h = 1; h <= hits; ++h) {
                elapsed += weights[size_t(h - 1)];
                const int64_t ms = h == hits ? stageStart + time : stageStart + int64_t(double(time) * elapsed / sum);
                report.Clicks.push_back(click(level, stage, ms, squares[size_t(h - 1)], true, ++n));
                if (game.Misses && h == 2) {
                    // Between the first centre hit and the outer one: nothing counts them.
                    const int64_t between = previous + (ms - previous) / 2;
                    const TClick hitClick = report.Clicks.back();
                    report.Clicks.pop_back();
                    report.Clicks.push_back(click(level, stage, between, 0, false, ++n));
                    report.Clicks.push_back(click(level, stage, between, squares[1] % 4 + 1, false, ++n));
                    report.Clicks.push_back(hitClick);
                }
                previous = ms;
            }
            stageStart += time;
        }
    }
    return report;
}
