#include "GameCheck.h"

#include "GameRules.h"
#include "Random.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace {
constexpr int CentreSquare = 5;
constexpr int NoHit = -1;
// Start's centre on the playfield's coordinates: the first move of a game starts there.
constexpr QPoint StartButtonCentre(36, -28);

int stageIndex(int level, int stage)
{
    return (level - 1) * TGameRules::StagesPerLevel + stage - 1;
}

QString reason(const char *fixed)
{
    return QString::fromLatin1(fixed);
}

QString reason(const char *fixed, const QString &figure)
{
    return QString::fromLatin1(fixed) + QStringLiteral(": ") + figure;
}

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString stageName(int s)
{
    return QStringLiteral("level %1, stage %2").arg(s / TGameRules::StagesPerLevel + 1).arg(s % TGameRules::StagesPerLevel + 1);
}

double indexOfDifficulty(double distance, double width)
{
    return std::log2(distance / width + 1.0);
}

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// The clicks in order, at least one hit per stage of the game: where each stage ends.
std::optional<QString> stageEnds(const TGameReport &report, std::array<int64_t, TGameRecord::StageCount> &ends)
{
    ends.fill(NoHit);
    for (const TClick &click : report.Clicks) {
        if (click.Level < 1 || click.Level > report.Played.Levels || click.Stage < 1
            || click.Stage > TGameRules::StagesPerLevel)
            return reason(GameCheckReason::OutsideStage);
        if (click.Hit)
            ends[size_t(stageIndex(click.Level, click.Stage))] = click.Ms;
    }
    for (int s = 0; s < report.Played.Levels * TGameRules::StagesPerLevel; ++s)
        if (ends[size_t(s)] == NoHit)
            return reason(GameCheckReason::HitCount);
    return std::nullopt;
}

std::optional<QString> checkStageTimes(const TGameReport &report, const TCheckSettings &settings)
{
    std::array<int64_t, TGameRecord::StageCount> ends;
    if (std::optional<QString> why = stageEnds(report, ends))
        return why;
    for (int s = 0; s < report.Played.Levels * TGameRules::StagesPerLevel; ++s) {
        const int64_t time = report.Played.Times[size_t(s)];
        const int64_t end = ends[size_t(s)];
        if (s == 0) {
            // Start's event is the log's zero.
            if (time != end)
                return reason(GameCheckReason::StageTime);
        } else if (s == TGameRules::StagesPerLevel) {
            // Level 2 opens on the Yes to the level question, which the log does not hold: the
            // stage lasted at most the whole gap since level 1 ended, and at least the span of
            // its clicks and a reaction before the first of them.
            int64_t first = end;
            for (const TClick &click : report.Clicks)
                if (click.Level == 2 && click.Stage == 1) {
                    first = click.Ms;
                    break;
                }
            if (time < end - first + settings.MinReactionMs || time > end - ends[size_t(s - 1)])
                return reason(GameCheckReason::StageTime);
        } else if (time != end - ends[size_t(s - 1)]) {
            return reason(GameCheckReason::StageTime);
        }
    }
    return std::nullopt;
}

// The clicks in time order, stage after stage, each stage with its number of hits and nothing
// after the game's last hit; then every hit replayed where the game armed a square.
std::optional<QString> checkWholeGame(const TGameReport &report)
{
    std::array<int, TGameRecord::StageCount> hits{};
    int64_t previousMs = 0;
    int previousStage = 0;
    for (const TClick &click : report.Clicks) {
        if (click.Ms < previousMs)
            return reason(GameCheckReason::TimeOrder);
        const int s = stageIndex(click.Level, click.Stage);
        if (s < previousStage)
            return reason(GameCheckReason::OutsideStage);
        previousMs = click.Ms;
        previousStage = s;
        if (click.Hit)
            ++hits[size_t(s)];
    }
    const int stages = report.Played.Levels * TGameRules::StagesPerLevel;
    for (int s = 0; s < stages; ++s)
        if (hits[size_t(s)] != TGameRules::HitsInStage(s / TGameRules::StagesPerLevel + 1, s % TGameRules::StagesPerLevel + 1))
            return reason(GameCheckReason::HitCount);
    // The log ends with the hit that ended the game: the window takes no click after it.
    if (!report.Clicks.empty() && !report.Clicks.back().Hit)
        return reason(GameCheckReason::AfterEnd);

    uint32_t random = report.Random;
    int armed = CentreSquare;
    for (const TClick &click : report.Clicks) {
        if (!click.Hit)
            continue;
        if (click.Square != armed)
            return reason(GameCheckReason::WrongSquare);
        armed = armed == CentreSquare ? RandomBelow(random, 4) + 1 : CentreSquare;
    }
    return std::nullopt;
}

// One aimed move: from the hit before (or Start) to this hit.
struct TMove {
    int Stage = 0;        // 0..23
    bool Outer = false;   // to an outer square, after a choice; otherwise back to the centre
    bool Timed = false;   // its start is in the log (not the first hit of level 2)
    int64_t Ms = 0;       // from the hit before
    double Width = 0;     // the square's size at the stage
    double Id = 0;        // nominal index of difficulty: distance to the square's centre
    double Amplitude = 0; // effective: distance to where the hit landed
    double Along = 0;     // the hit's offset from the centre along the move
    QPointF Offset;       // the hit's offset from the centre
};

// The hits of a record that passed checkWholeGame, as moves; a reason when a hit has no place
// on its square.
// Kept whole: one pass over the clicks, each hit checked and measured from the one before it.
std::optional<QString> movesOf(const TGameReport &report, std::vector<TMove> &moves)
{
    QPointF from = StartButtonCentre;
    int64_t fromMs = 0;
    int level = 1;
    bool timed = true;
    for (const TClick &click : report.Clicks) {
        if (!click.Hit)
            continue;
        if (!click.Dx || !click.Dy)
            return reason(GameCheckReason::Placeless);
        // A record the whole-game check has not seen may name anything.
        if (click.Square < 1 || click.Square > 5 || click.Level < 1 || click.Level > TGameRules::MaxLevels
            || click.Stage < 1 || click.Stage > TGameRules::StagesPerLevel)
            return reason(GameCheckReason::WrongSquare);
        const int s = stageIndex(click.Level, click.Stage);
        const int width = TGameRules::SquareSize(click.Stage);
        if (std::abs(*click.Dx) > width / 2 + 1 || std::abs(*click.Dy) > width / 2 + 1)
            return reason(GameCheckReason::OffSquare);
        if (click.Level != level) {
            level = click.Level;
            timed = false;
        }
        const QPointF centre = TGameRules::SquareCentre(click.Level, click.Square);
        const QPointF offset(*click.Dx, *click.Dy);
        const QPointF at = centre + offset;
        TMove move;
        move.Stage = s;
        move.Outer = click.Square != CentreSquare;
        move.Timed = timed;
        move.Ms = click.Ms - fromMs;
        move.Width = width;
        const double d = distance(from, centre);
        move.Id = indexOfDifficulty(d, width);
        move.Amplitude = distance(from, at);
        move.Along = d > 0 ? ((at.x() - centre.x()) * (centre.x() - from.x()) + (at.y() - centre.y()) * (centre.y() - from.y())) / d : 0;
        move.Offset = offset;
        moves.push_back(move);
        from = at;
        fromMs = click.Ms;
        timed = true;
    }
    return std::nullopt;
}

std::optional<QString> checkFloors(const std::vector<TMove> &moves, const TCheckSettings &settings)
{
    for (const TMove &move : moves) {
        if (!move.Timed)
            continue;
        const int64_t floor = MoveFloorMs(move.Id, move.Outer, settings);
        if (move.Ms < floor)
            return reason(GameCheckReason::TooFast, QStringLiteral("%1 ms for a %2-bit move %3, floor %4 ms (%5)")
                                                        .arg(move.Ms)
                                                        .arg(number(move.Id, 1))
                                                        .arg(move.Outer ? QStringLiteral("to an outer square") : QStringLiteral("back to the centre"))
                                                        .arg(floor)
                                                        .arg(stageName(move.Stage)));
    }
    return std::nullopt;
}

// Interquartile range over 1.349 x median, in percent: the standard deviation of normal times
// as a share of their middle, untouched by a few long pauses.
double robustSpreadPercent(std::vector<double> times)
{
    if (times.size() < 4)
        return 100.0;
    std::sort(times.begin(), times.end());
    const auto at = [&times](double q) {
        const double pos = q * double(times.size() - 1);
        const size_t low = size_t(pos);
        const size_t high = std::min(low + 1, times.size() - 1);
        return times[low] + (times[high] - times[low]) * (pos - double(low));
    };
    const double median = at(0.5);
    if (median <= 0)
        return 0.0;
    return 100.0 * (at(0.75) - at(0.25)) / (1.349 * median);
}
}

int64_t MoveFloorMs(double idBits, bool outer, const TCheckSettings &settings)
{
    const auto move = int64_t(1000.0 * std::max(0.0, idBits) / HumanLimits::MoveCeilingBitsPerSecond);
    return (outer ? settings.MinReactionMs : 0) + move;
}

int64_t MostTotal(int levels, const TCheckSettings &settings)
{
    int64_t total = 0;
    for (int level = 1; level <= levels; ++level) {
        // The nearest outer square's centre to the centre square's, in this level's placing.
        double nearest = 1e9;
        for (int square = 1; square <= 4; ++square)
            nearest = std::min(nearest, distance(TGameRules::SquareCentre(level, square), TGameRules::SquareCentre(level, CentreSquare)));
        for (int stage = 1; stage <= TGameRules::StagesPerLevel; ++stage) {
            // The easiest move of the stage starts in a corner of the square before, as near as
            // it can be to the next one.
            const double width = TGameRules::SquareSize(stage);
            const double before = std::min(60.0, width + 4);
            const double id = indexOfDifficulty(std::max(0.0, nearest - before * M_SQRT1_2), width);
            const int hits = TGameRules::HitsInStage(level, stage);
            const int64_t least = hits / 2 * (MoveFloorMs(id, true, settings) + MoveFloorMs(id, false, settings));
            total += TGameRules::StageClickScore(level, stage) + TGameRules::TimeScore(stage, least);
        }
    }
    return total;
}

std::optional<QString> CheckTotal(const TGameRecord &played)
{
    if (played.Levels < 1 || played.Levels > TGameRules::MaxLevels)
        return reason(GameCheckReason::NotAGame);
    const std::span<const int32_t> times(played.Times.data(), size_t(played.Levels * TGameRules::StagesPerLevel));
    int64_t gameMs = 0;
    for (size_t s = 0; s < times.size(); ++s) {
        if (times[s] < 0)
            return reason(GameCheckReason::NotAGame);
        if (times[s] > HumanLimits::LongestStageMs)
            return reason(GameCheckReason::NotPlayed, QStringLiteral("%1 lasts %2 ms, a stage at most %3 ms")
                                                          .arg(stageName(int(s)))
                                                          .arg(times[s])
                                                          .arg(HumanLimits::LongestStageMs));
        gameMs += times[s];
    }
    if (gameMs > HumanLimits::LongestGameMs)
        return reason(GameCheckReason::NotPlayed,
                      QStringLiteral("the game lasts %1 ms, a game at most %2 ms").arg(gameMs).arg(HumanLimits::LongestGameMs));
    const int64_t exact = TGameRules::ExactTotal(played.Levels, times);
    if (exact != played.Total)
        return reason(GameCheckReason::Total);
    const int64_t most = MostTotal(played.Levels);
    if (exact > most)
        return reason(GameCheckReason::TotalBeyondRules, QStringLiteral("%1, the most %2").arg(exact).arg(most));
    return std::nullopt;
}

namespace {
struct TSpreads {
    double Relative = 0;  // along each move, relative to the square's size
    double OffsetPx = 0;  // of the hits' places, in pixels
};

// Each stage's mean place of the hits, and the spread about it, along each move relative to
// the square's size (pooled over the game, so a stage of eight hits does not stand alone).
TSpreads spreadsOf(const std::vector<TMove> &moves)
{
    std::array<double, TGameRecord::StageCount> meanAlong{}, meanX{}, meanY{};
    std::array<int, TGameRecord::StageCount> count{};
    for (const TMove &m : moves) {
        meanAlong[size_t(m.Stage)] += m.Along / m.Width;
        meanX[size_t(m.Stage)] += m.Offset.x();
        meanY[size_t(m.Stage)] += m.Offset.y();
        ++count[size_t(m.Stage)];
    }
    int groups = 0;
    for (size_t s = 0; s < count.size(); ++s)
        if (count[s] > 0) {
            meanAlong[s] /= count[s];
            meanX[s] /= count[s];
            meanY[s] /= count[s];
            ++groups;
        }
    double relative = 0, squares = 0;
    for (const TMove &m : moves) {
        const auto s = size_t(m.Stage);
        const double along = m.Along / m.Width - meanAlong[s];
        const double x = m.Offset.x() - meanX[s];
        const double y = m.Offset.y() - meanY[s];
        relative += along * along;
        squares += x * x + y * y;
    }
    const double freedom = std::max(1, int(moves.size()) - groups);
    return {std::sqrt(relative / freedom), std::sqrt(squares / (2 * freedom))};
}

TGameFigures figuresOf(std::vector<TMove> moves, const TCheckSettings &settings)
{
    TGameFigures figures;
    std::erase_if(moves, [](const TMove &m) { return !m.Timed; });
    if (moves.empty())
        return figures;
    figures.Moves = int(moves.size());
    const TSpreads spreads = spreadsOf(moves);
    figures.OffsetSpreadPx = spreads.OffsetPx;

    double bits = 0, seconds = 0, ids = 0;
    std::vector<double> outer, back;
    for (const TMove &m : moves) {
        const double effectiveWidth = std::max(1.0, HumanLimits::EffectiveWidthFactor * spreads.Relative * m.Width);
        bits += indexOfDifficulty(m.Amplitude, effectiveWidth);
        // An outer move starts only once the choice is made.
        seconds += double(std::max<int64_t>(1, m.Ms - (m.Outer ? settings.MinReactionMs : 0))) / 1000.0;
        ids += m.Id;
        (m.Outer ? outer : back).push_back(double(m.Ms));
    }
    figures.ThroughputBitsPerSecond = bits / seconds;
    figures.MeanIdBits = ids / double(moves.size());
    figures.OuterSpreadPercent = robustSpreadPercent(outer);
    figures.ReturnSpreadPercent = robustSpreadPercent(back);
    return figures;
}
}

TGameFigures MeasureGame(const TGameReport &report, const TCheckSettings &settings)
{
    std::vector<TMove> moves;
    if (movesOf(report, moves))
        return {};
    return figuresOf(std::move(moves), settings);
}

std::optional<QString> CheckGame(const TGameReport &report, const TCheckSettings &settings)
{
    if (std::optional<QString> why = CheckTotal(report.Played))
        return why;
    if (std::optional<QString> why = checkStageTimes(report, settings))
        return why;
    if (std::optional<QString> why = checkWholeGame(report))
        return why;
    std::vector<TMove> moves;
    moves.reserve(report.Clicks.size());
    if (std::optional<QString> why = movesOf(report, moves))
        return why;
    if (std::optional<QString> why = checkFloors(moves, settings))
        return why;

    const TGameFigures figures = figuresOf(std::move(moves), settings);
    if (figures.OffsetSpreadPx < HumanLimits::OffsetSpreadFloorPx)
        return reason(GameCheckReason::PerfectOffsets, QStringLiteral("offset spread %1 px, human floor %2 px")
                                                           .arg(number(figures.OffsetSpreadPx, 2))
                                                           .arg(number(HumanLimits::OffsetSpreadFloorPx, 0)));
    for (const auto &[kind, spread] : {std::pair{"outer move", figures.OuterSpreadPercent},
                                       std::pair{"return", figures.ReturnSpreadPercent}})
        if (spread < HumanLimits::MoveTimeSpreadFloorPercent)
            return reason(GameCheckReason::Metronome, QStringLiteral("%1 times spread %2 %, human floor %3 %")
                                                          .arg(QLatin1StringView(kind))
                                                          .arg(number(spread, 1))
                                                          .arg(number(HumanLimits::MoveTimeSpreadFloorPercent, 0)));
    if (figures.ThroughputBitsPerSecond > settings.ThroughputCeiling)
        return reason(GameCheckReason::Throughput, QStringLiteral("throughput %1 bit/s, human ceiling %2 bit/s")
                                                       .arg(number(figures.ThroughputBitsPerSecond, 1))
                                                       .arg(number(settings.ThroughputCeiling, 0)));
    return std::nullopt;
}
