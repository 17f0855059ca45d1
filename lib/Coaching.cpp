/*
 * Builds the coaching figures from a history summary and the logged clicks. The clicks give the
 * timed moves between the centre and the outer squares; the summary gives the series per number of
 * levels, the last game's percentile and the stage table. The best time of each stage is gathered
 * once and shared by the series and the stage table. Without any game in the summary, only the
 * click figures are filled in.
 */
#include "Coaching.h"

#include "GameRules.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {
constexpr int StageCount = TGameRecord::StageCount;

int64_t gameMs(const TGameRecord &game)
{
    // Adds up just the stages that the game's levels contain, so the unused tail of Times never
    // enters the sum.
    int64_t ms = 0;
    for (int s = 0; s < game.Levels * TGameRecord::StagesPerLevel; ++s)
        ms += game.Times[size_t(s)];
    return ms;
}

bool played(const TGameRecord &game, int stage)
{
    return game.Times[size_t(stage - 1)] != TGameRecord::NoTime;
}

std::vector<TCoaching::TSeries> series(const THistorySummary &games, const std::array<int32_t, StageCount> &best)
{
    std::vector<TCoaching::TSeries> all;
    for (int levels = 1; levels <= TGameRules::MaxLevels; ++levels) {
        // A number of levels without a best game gets no entry, so a series is found by its Levels
        // and not by its position.
        const std::optional<TGameRecord> &bestGame = games.BestGame(levels);
        if (!bestGame)
            continue;
        TCoaching::TSeries s;
        s.Levels = levels;
        s.Games = games.GamesOf(levels);
        s.BestTotal = bestGame->Total;
        s.BestTotalMs = gameMs(*bestGame);
        // Every game of these levels played each of their stages, so every best is there.
        for (int stage = 1; stage <= levels * TGameRules::StagesPerLevel; ++stage)
            s.SumOfBestMs += best[size_t(stage - 1)];
        s.SumOfBestTotal = TGameRules::Total(levels, best);
        all.push_back(s);
    }
    return all;
}

// The earlier games of as many levels as the last one that scored less, in whole per cent.
void percentile(const THistorySummary &games, TCoaching &coaching)
{
    const TGameRecord &last = games.Last();
    // The last game itself is not below its own total.
    const int earlier = games.GamesOf(last.Levels) - 1, below = games.GamesBelow(last.Levels, last.Total);
    coaching.LastComparedWith = earlier;
    // With no earlier game to compare with, the percentile is left unset, which also avoids
    // dividing by zero. The division rounds down: 3 of 7 earlier games below gives 300 / 7 = 42.
    // The product is taken in 64 bits so that it cannot overflow.
    if (earlier > 0)
        coaching.LastPercentile = int(int64_t(below) * 100 / earlier);
}

TCoaching::TSplit split(int32_t ms, std::optional<int32_t> earlierBest, int32_t target)
{
    // Beating the earlier best comes before the target: with an earlier best of 1300 ms and a
    // target of 1000 ms, 1200 ms is Gold although it misses the target, while equalling the best
    // at 1300 ms is Red.
    if (earlierBest && ms < *earlierBest)
        return TCoaching::TSplit::Gold;
    return ms <= target ? TCoaching::TSplit::Green : TCoaching::TSplit::Red;
}

std::vector<TCoaching::TStage> stages(const THistorySummary &games, const std::array<int32_t, StageCount> &best)
{
    const TGameRecord &last = games.Last();
    std::vector<TCoaching::TStage> all;
    for (int s = 1; s <= StageCount; ++s) {
        std::vector<double> times(games.RecentMs(s).begin(), games.RecentMs(s).end());
        // A stage without recent times is left out, so the list can have gaps and its readers must
        // go by the Stage field.
        if (times.empty())
            continue;
        TCoaching::TStage stage;
        stage.Stage = s;
        stage.TargetMs = TGameRules::TargetMs(s);
        stage.BestMs = best[size_t(s - 1)];
        // NoTime becomes an empty optional here, so that it is never compared as if it were a
        // time.
        if (const int32_t earlierBest = games.EarlierBestMs(s); earlierBest != TGameRecord::NoTime)
            stage.EarlierBestMs = earlierBest;
        // The last game may have had fewer levels than this stage needs; LastMs and Split then
        // stay as constructed.
        if (played(last, s)) {
            stage.LastMs = last.Times[size_t(s - 1)];
            stage.Split = split(stage.LastMs, stage.EarlierBestMs, stage.TargetMs);
        }
        stage.RecentGames = int(times.size());
        stage.RecentMadMs = MedianAbsoluteDeviation(times);
        stage.RecentMedianMs = MedianOf(times);
        all.push_back(stage);
    }
    return all;
}

// Times and misses of every move, per level, square and way, before the medians are taken.
struct TMoveTimes {
    std::vector<double> Ms;
    int Misses = 0;
};
using TLevelMoves = std::array<std::array<TMoveTimes, 2>, TCoaching::OuterSquares>;  // [square - 1][out, back]

void addMoves(const TGameClicks &game, std::array<TLevelMoves, TGameRules::MaxLevels> &moves,
              std::array<bool, TGameRules::MaxLevels> &levelSeen, TCoaching &coaching)
{
    // Hits are paired with the hit before them, and misses in between are charged to the move they
    // delayed. A centre hit at 1000 ms, a miss at 1300 and a hit on square 3 at 1600 give one
    // outward move for square 3 of 600 ms with one miss. Starting from null for each game keeps a
    // move from spanning two games.
    const TClick *previous = nullptr;  // the last counted click
    int misses = 0;
    for (const TClick &click : game.Clicks) {
        ++coaching.Clicks;
        if (!click.Hit) {
            ++coaching.Misses;
            ++misses;
            continue;
        }
        const bool sameLevel = previous && previous->Level == click.Level && click.Level >= 1
            && click.Level <= TGameRules::MaxLevels;
        // A move is timed within a level only: between the levels stands the level question.
        if (sameLevel) {
            TLevelMoves &level = moves[size_t(click.Level - 1)];
            const bool out = previous->Square == TCoaching::CentreSquare && click.Square >= 1
                && click.Square <= TCoaching::OuterSquares;
            const bool back = click.Square == TCoaching::CentreSquare && previous->Square >= 1
                && previous->Square <= TCoaching::OuterSquares;
            // A hit that follows one on another outer square is neither way, so its time is not
            // recorded and its misses count in the overall figure alone.
            if (out || back) {
                TMoveTimes &move = level[size_t((out ? click.Square : previous->Square) - 1)][out ? 0 : 1];
                move.Ms.push_back(double(click.Ms - previous->Ms));
                move.Misses += misses;
                levelSeen[size_t(click.Level - 1)] = true;
            }
        }
        // Done for uncounted pairs too, so the next move is timed from the latest hit and starts
        // with no misses.
        previous = &click;
        misses = 0;
    }
}

TCoaching::TMove moveOf(TMoveTimes &times)
{
    TCoaching::TMove move;
    move.Moves = int(times.Ms.size());
    move.Misses = times.Misses;
    if (!times.Ms.empty())
        move.MedianMs = MedianOf(times.Ms);
    return move;
}

void directions(const std::vector<TGameClicks> &clickGames, TCoaching &coaching)
{
    std::array<TLevelMoves, TGameRules::MaxLevels> moves;
    // The braces are needed: plain bools would start with indeterminate values, whereas the
    // entries of moves start empty through their own members.
    std::array<bool, TGameRules::MaxLevels> levelSeen{};
    // The sizes are compared before subtracting because the unsigned difference would wrap round
    // for a short log.
    const size_t first = clickGames.size() > size_t(TCoaching::RecentGames) ? clickGames.size() - TCoaching::RecentGames : 0;
    for (size_t g = first; g < clickGames.size(); ++g)
        addMoves(clickGames[g], moves, levelSeen, coaching);
    coaching.ClickGames = int(clickGames.size() - first);
    for (int level = 1; level <= TGameRules::MaxLevels; ++level) {
        // One timed move is enough for a level to get an entry for each outer square, those
        // without moves included, with a count of zero.
        if (!levelSeen[size_t(level - 1)])
            continue;
        for (int square = 1; square <= TCoaching::OuterSquares; ++square) {
            TCoaching::TDirection direction;
            direction.Level = level;
            direction.Square = square;
            direction.Out = moveOf(moves[size_t(level - 1)][size_t(square - 1)][0]);
            direction.Back = moveOf(moves[size_t(level - 1)][size_t(square - 1)][1]);
            coaching.Directions.push_back(direction);
        }
    }
}
}

std::optional<int32_t> TCoaching::TStage::DifferenceMs() const
{
    // The difference needs both a last time and an earlier best. It is negative when the last game
    // was faster: 880 ms against 900 ms gives -20.
    if (LastMs == TGameRecord::NoTime || !EarlierBestMs)
        return std::nullopt;
    return LastMs - *EarlierBestMs;
}

TCoaching TCoaching::Build(const std::vector<TGameRecord> &games, const std::vector<TGameClicks> &clickGames)
{
    return Of(THistorySummary::Of(games), clickGames);
}

TCoaching TCoaching::Of(const THistorySummary &games, const std::vector<TGameClicks> &clickGames)
{
    TCoaching coaching;
    coaching.Games = games.Games();
    // Runs before the check for an empty history, since the click log is a separate source and may
    // hold games of its own.
    directions(clickGames, coaching);
    // The steps below ask for the last game, which an empty history does not have.
    if (games.Games() == 0)
        return coaching;
    std::array<int32_t, StageCount> best;
    for (int s = 1; s <= StageCount; ++s)
        best[size_t(s - 1)] = games.BestMs(s);
    coaching.Series = series(games, best);
    percentile(games, coaching);
    coaching.Stages = stages(games, best);
    return coaching;
}

const TCoaching::TSeries *TCoaching::SeriesOf(int levels) const
{
    // The pointer leads into this object's own list, so it must not outlive the object or a change
    // to the list.
    for (const TSeries &s : Series)
        if (s.Levels == levels)
            return &s;
    return nullptr;
}

const TCoaching::TDirection *TCoaching::Direction(int level, int square) const
{
    // Finds nothing for a level in which no move was timed, so callers must be ready for null.
    for (const TDirection &d : Directions)
        if (d.Level == level && d.Square == square)
            return &d;
    return nullptr;
}
