#include "History.h"

#include "HistorySummary.h"
#include "Log.h"

#include <QDate>
#include <QTimeZone>
#include <cstdio>

namespace {
const QString HistoryFileName = QStringLiteral("Tazmo.his");
constexpr qint64 UnixEpochJulianDay = 2440588;
constexpr int FieldCount = 3 + TGameRecord::StageCount;

// Decimal digits only, optionally after a minus, within signed 32 bits.
std::optional<int32_t> parseInt(QByteArrayView text, bool allowMinus)
{
    const std::optional<qint64> value = ParseLogNumber(text, allowMinus, 10, -qint64(INT32_MIN));
    if (!value || *value > INT32_MAX)
        return std::nullopt;
    return int32_t(*value);
}

// Exactly `width` digits from `at`.
int digits(QByteArrayView text, qsizetype at, int width)
{
    int value = 0;
    for (int k = 0; k < width; ++k) {
        const char c = text[at + k];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "2026-12-15T09:12:44+01:00" (or "...Z") into UTC seconds and the offset.
bool parseFinished(QByteArrayView text, qint64 &utcSecs, int32_t &offsetSecs)
{
    if (text.size() != 25 && text.size() != 20)
        return false;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
        return false;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (year < 1 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 59)
        return false;
    const QDate date(year, month, day);
    if (!date.isValid())
        return false;
    int offset = 0;
    if (text.size() == 20) {
        if (text[19] != 'Z')
            return false;
    } else {
        const char sign = text[19];
        const int oh = digits(text, 20, 2), om = digits(text, 23, 2);
        if ((sign != '+' && sign != '-') || text[22] != ':' || oh < 0 || oh > 18 || om < 0 || om > 59)
            return false;
        offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
    }
    const qint64 local = (date.toJulianDay() - UnixEpochJulianDay) * 86400 + hour * 3600 + minute * 60 + second;
    utcSecs = local - offset;
    offsetSecs = offset;
    return true;
}

QByteArray formatFinished(qint64 utcSecs, int32_t offsetSecs)
{
    const qint64 local = utcSecs + offsetSecs;
    qint64 days = local / 86400;
    qint64 rest = local % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const QDate date = QDate::fromJulianDay(days + UnixEpochJulianDay);
    const int offset = offsetSecs < 0 ? -offsetSecs : offsetSecs;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", date.year(),
                                date.month(), date.day(), int(rest / 3600), int(rest / 60 % 60), int(rest % 60),
                                offsetSecs < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
    return QByteArray(text, n);
}

int32_t wholeMinutes(int seconds)
{
    return int32_t(seconds / 60 * 60);
}
}

QByteArray THistory::headerLine()
{
    QByteArray header = "finished,levels,total";
    for (int t = 1; t <= TGameRecord::StageCount; ++t)
        header += ",t" + QByteArray::number(t);
    return header;
}

QDateTime TGameRecord::Finished() const
{
    return QDateTime::fromSecsSinceEpoch(FinishedSecs, QTimeZone(OffsetSecs));
}

void TGameRecord::SetFinished(const SYSTEMTIME &local)
{
    const QDate date(local.wYear, local.wMonth, local.wDay);
    const QTime time(local.wHour, local.wMinute, local.wSecond);
    // The stamp's own wall-clock reading is kept as it is; the system only adds the offset.
    const qint64 localSecs = (date.toJulianDay() - UnixEpochJulianDay) * 86400 + time.msecsSinceStartOfDay() / 1000;
    OffsetSecs = wholeMinutes(QDateTime(date, time).offsetFromUtc());
    FinishedSecs = localSecs - OffsetSecs;
}

void TGameRecord::SetFinished(const QDateTime &finished)
{
    OffsetSecs = wholeMinutes(finished.offsetFromUtc());
    FinishedSecs = finished.toSecsSinceEpoch();
}

QByteArray TGameRecord::FinishedText() const
{
    return formatFinished(FinishedSecs, OffsetSecs);
}

bool TGameRecord::SetFinishedText(QByteArrayView text)
{
    qint64 utcSecs = 0;
    int32_t offsetSecs = 0;
    if (!parseFinished(text, utcSecs, offsetSecs))
        return false;
    FinishedSecs = utcSecs;
    OffsetSecs = offsetSecs;
    return true;
}

THistory::THistory(const QString &Path)
    : folder(Path), file(Path + HistoryFileName, Header, QStringLiteral("a Tazmo game history"))
{
}

THistory::~THistory() = default;

const THistorySummary &THistory::Summary() const
{
    static const THistorySummary none;
    return summary ? *summary : none;
}

QByteArray THistory::FormatLine(const TGameRecord &game)
{
    QByteArray line = game.FinishedText();
    line.reserve(line.size() + 16 + 7 * TGameRecord::StageCount);
    line += ',' + QByteArray::number(game.Levels) + ',' + QByteArray::number(game.Total);
    for (int32_t t : game.Times) {
        line += ',';
        if (t != TGameRecord::NoTime)
            line += QByteArray::number(t);
    }
    line += "\r\n";
    return line;
}

std::optional<TGameRecord> THistory::ParseLine(QByteArrayView line)
{
    std::array<QByteArrayView, FieldCount> fields;
    if (!SplitLogRow(line, fields))
        return std::nullopt;

    TGameRecord game;
    if (!game.SetFinishedText(fields[0]))
        return std::nullopt;
    if (fields[1] != "1" && fields[1] != "2")
        return std::nullopt;
    game.Levels = fields[1][0] - '0';
    const std::optional<int32_t> total = parseInt(fields[2], true);
    if (!total)
        return std::nullopt;
    game.Total = *total;
    // Every stage of every level played has its time; the stages of a level not played have none.
    for (int s = 0; s < TGameRecord::StageCount; ++s) {
        const QByteArrayView field = fields[3 + s];
        const bool played = s < game.Levels * TGameRecord::StagesPerLevel;
        if (!played) {
            if (!field.isEmpty())
                return std::nullopt;
            continue;
        }
        const std::optional<int32_t> time = parseInt(field, false);
        if (!time)
            return std::nullopt;
        game.Times[s] = *time;
    }
    return game;
}

TFileResult THistory::Append(const TGameRecord &game)
{
    const TFileResult written = file.Append(FormatLine(game));
    if (!written.Ok() || Failed())
        return written;
    if (wholeRead)
        games.push_back(game);
    if (summary)
        summary->Add(game);
    return written;
}

TFileResult THistory::Load()
{
    if (wholeRead || Failed())
        return file.Failure();
    const TFileResult read = file.LoadFrom(0, [this](const std::vector<QByteArrayView> &lines) {
        games.clear();
        games.reserve(lines.size());
        int passedOver = 0;
        for (QByteArrayView line : lines) {
            if (std::optional<TGameRecord> game = ParseLine(line))
                games.push_back(*game);
            else
                ++passedOver;
        }
        return passedOver;
    });
    wholeRead = !Failed();
    damagedBefore = 0;
    return read;
}

TFileResult THistory::Summarise()
{
    if (summary || Failed())
        return file.Failure();
    if (wholeRead) {
        summary = std::make_unique<THistorySummary>(THistorySummary::Of(games));
        return {};
    }
    THistorySummaryFile kept(folder);
    const bool current = kept.Read() == THistorySummaryFile::TState::Read
        && THistoryCover::Of(FileName(), kept.Cover().End) == kept.Cover().WithDamaged(0);
    auto folded = std::make_unique<THistorySummary>(current ? std::move(kept.Summary()) : THistorySummary());
    int passedOver = 0;
    const TFileResult read = file.LoadFrom(current ? kept.Cover().End : 0, [&](const std::vector<QByteArrayView> &lines) {
        for (QByteArrayView line : lines) {
            if (std::optional<TGameRecord> game = ParseLine(line))
                folded->Add(*game);
            else
                ++passedOver;
        }
        return passedOver;
    });
    if (Failed())
        return read;
    damagedBefore = current ? kept.Cover().Damaged : 0;
    summary = std::move(folded);
    // Kept again where it says more than the file does; a file this program did not write stays.
    if (kept.Writable() && file.End() > 0 && (!current || file.End() != kept.Cover().End))
        keepSummary(kept, damagedBefore + passedOver);
    return read;
}

// A summary that cannot be kept costs only time at the next opening: it is logged, not shown.
void THistory::keepSummary(const THistorySummaryFile &kept, int damaged) const
{
    std::optional<THistoryCover> cover = THistoryCover::Of(FileName(), file.End());
    if (!cover)
        return;
    cover->Damaged = damaged;
    if (const TFileResult written = kept.Write(*cover, *summary); !written.Ok())
        qCInfo(lcFiles).noquote() << written.Message() << "-" << written.Reason();
}
