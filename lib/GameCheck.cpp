#include "GameCheck.h"

#include "GameRules.h"
#include "Tazmo_Lib.h"

#include <array>
#include <span>

namespace {
constexpr int CentreSquare = 5;
constexpr int NoHit = -1;

int stageIndex(int level, int stage)
{
    return (level - 1) * TGameRules::StagesPerLevel + stage - 1;
}

// The clicks in order, at least one hit per stage of the game: where each stage ends.
std::optional<QString> stageEnds(const TGameReport &report, std::array<int64_t, TGameRecord::StageCount> &ends)
{
    ends.fill(NoHit);
    for (const TClick &click : report.Clicks) {
        if (click.Level < 1 || click.Level > report.Played.Levels || click.Stage < 1
            || click.Stage > TGameRules::StagesPerLevel)
            return QString::fromLatin1(GameCheckReason::OutsideStage);
        if (click.Hit)
            ends[size_t(stageIndex(click.Level, click.Stage))] = click.Ms;
    }
    for (int s = 0; s < report.Played.Levels * TGameRules::StagesPerLevel; ++s)
        if (ends[size_t(s)] == NoHit)
            return QString::fromLatin1(GameCheckReason::HitCount);
    return std::nullopt;
}

std::optional<QString> checkStageTimes(const TGameReport &report)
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
                return QString::fromLatin1(GameCheckReason::StageTime);
        } else if (s == TGameRules::StagesPerLevel) {
            // Level 2 opens on the Yes to the level question, which the log does not hold: the
            // stage can only have been as long as the whole gap since level 1 ended.
            if (time <= 0 || time > end - ends[size_t(s - 1)])
                return QString::fromLatin1(GameCheckReason::StageTime);
        } else if (time != end - ends[size_t(s - 1)]) {
            return QString::fromLatin1(GameCheckReason::StageTime);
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
            return QString::fromLatin1(GameCheckReason::TimeOrder);
        const int s = stageIndex(click.Level, click.Stage);
        if (s < previousStage)
            return QString::fromLatin1(GameCheckReason::OutsideStage);
        previousMs = click.Ms;
        previousStage = s;
        if (click.Hit)
            ++hits[size_t(s)];
    }
    const int stages = report.Played.Levels * TGameRules::StagesPerLevel;
    for (int s = 0; s < stages; ++s)
        if (hits[size_t(s)] != TGameRules::HitsInStage(s / TGameRules::StagesPerLevel + 1, s % TGameRules::StagesPerLevel + 1))
            return QString::fromLatin1(GameCheckReason::HitCount);
    // The log ends with the hit that ended the game: the window takes no click after it.
    if (!report.Clicks.empty() && !report.Clicks.back().Hit)
        return QString::fromLatin1(GameCheckReason::AfterEnd);

    uint32_t random = report.Random;
    int armed = CentreSquare;
    for (const TClick &click : report.Clicks) {
        if (!click.Hit)
            continue;
        if (click.Square != armed)
            return QString::fromLatin1(GameCheckReason::WrongSquare);
        armed = armed == CentreSquare ? RandomBelow(random, 4) + 1 : CentreSquare;
    }
    return std::nullopt;
}

// The time from each centre hit to the outer hit after it: the outer square turns black only then.
std::optional<QString> checkReactions(const TGameReport &report, const TCheckSettings &settings)
{
    std::optional<int64_t> centreMs;
    for (const TClick &click : report.Clicks) {
        if (!click.Hit)
            continue;
        if (click.Square == CentreSquare) {
            centreMs = click.Ms;
            continue;
        }
        if (centreMs && click.Ms - *centreMs < settings.MinReactionMs)
            return QString::fromLatin1(GameCheckReason::TooFast);
        centreMs.reset();
    }
    return std::nullopt;
}
}

std::optional<QString> CheckGame(const TGameReport &report, const TCheckSettings &settings)
{
    const TGameRecord &played = report.Played;
    if (played.Levels < 1 || played.Levels > TGameRules::MaxLevels)
        return QString::fromLatin1(GameCheckReason::NotAGame);
    const std::span<const int32_t> times(played.Times.data(), size_t(played.Levels * TGameRules::StagesPerLevel));
    for (const int32_t t : times)
        if (t < 0)
            return QString::fromLatin1(GameCheckReason::NotAGame);
    if (TGameRules::Total(played.Levels, times) != played.Total)
        return QString::fromLatin1(GameCheckReason::Total);
    if (std::optional<QString> why = checkStageTimes(report))
        return why;
    if (std::optional<QString> why = checkWholeGame(report))
        return why;
    return checkReactions(report, settings);
}
