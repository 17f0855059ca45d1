#pragma once
// What the progress window tells the player beyond the charts: the best possible game from
// their own best stages, where the last game stands, how steady each stage is, and which move
// between the squares is slow. Worked out from the history and the click log, with no widgets.
#include "ClickLog.h"
#include "History.h"
#include "HistorySummary.h"
#include "Median.h"

#include <cstdint>
#include <optional>
#include <vector>

class TCoaching {
public:
    // Spread and directions look at this many of the latest games: what the player does now.
    static constexpr int RecentGames = THistorySummary::RecentGames;
    static constexpr int OuterSquares = 4;  // squares 1 to 4; 5 is the centre
    static constexpr int CentreSquare = 5;

    // The games that ended after the same number of levels (1, or 2 for both).
    struct TSeries {
        int Levels = 0;
        int Games = 0;
        int32_t BestTotal = 0;
        int64_t BestTotalMs = 0;      // the stage times of the game with that total, added up
        int64_t SumOfBestMs = 0;      // each stage's best time from any game, added up
        int32_t SumOfBestTotal = 0;   // the total a game of those times would score
        int64_t ToGainMs() const { return BestTotalMs - SumOfBestMs; }
    };

    // As split timers colour a segment: a new best, under (or at) the target, over it.
    enum class TSplit { None, Gold, Green, Red };

    struct TStage {
        int Stage = 0;  // 1 to 24 as in the history
        int32_t TargetMs = 0;
        int32_t LastMs = TGameRecord::NoTime;  // when the last game played the stage
        std::optional<int32_t> EarlierBestMs;  // before the last game: nothing when it is the first time
        int32_t BestMs = 0;                    // over every game, the last one included
        TSplit Split = TSplit::None;           // of the last game's time; None when it did not play it
        int RecentGames = 0;                   // the latest games that played the stage, up to RecentGames
        double RecentMedianMs = 0;
        double RecentMadMs = 0;  // median absolute deviation from RecentMedianMs
        // The last game's time against the earlier best; nothing without both.
        std::optional<int32_t> DifferenceMs() const;
    };

    // The clicks of one move between two squares, from counted click to counted click.
    struct TMove {
        int Moves = 0;
        std::optional<double> MedianMs;
        int Misses = 0;  // clicks beside the armed square while this move was under way
        double MissShare() const { return Moves + Misses == 0 ? 0.0 : double(Misses) / (Moves + Misses); }
    };
    struct TDirection {
        int Level = 1;
        int Square = 1;  // the outer square, 1 to 4
        TMove Out;       // centre to this square
        TMove Back;      // this square to the centre
    };

    // Both arguments in playing order; `clickGames` may be the whole log or only its latest
    // games: the directions use its last RecentGames.
    static TCoaching Build(const std::vector<TGameRecord> &games, const std::vector<TGameClicks> &clickGames);
    static TCoaching Of(const THistorySummary &games, const std::vector<TGameClicks> &clickGames);

    int Games = 0;
    std::vector<TSeries> Series;  // one- and two-level games, those played
    // The last game against the earlier games of as many levels: the share (in whole per cent,
    // rounded down) of them with a lower total. Nothing for the first such game.
    std::optional<int> LastPercentile;
    int LastComparedWith = 0;
    std::vector<TStage> Stages;  // every stage some game played, in order

    int ClickGames = 0;  // the games the directions come from
    int Clicks = 0;
    int Misses = 0;
    std::vector<TDirection> Directions;  // per level in those games, squares 1 to 4
    double MissShare() const { return Clicks == 0 ? 0.0 : double(Misses) / Clicks; }
    const TSeries *SeriesOf(int levels) const;
    const TDirection *Direction(int level, int square) const;
};
