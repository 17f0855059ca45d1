/*
 * Writes a game's clicks as comma-separated rows and reads them back into games. Append formats
 * the rows and hands them to the log file in one piece; Load parses line by line and groups
 * neighbouring rows with the same stamp into one game. The in-memory list follows appends only
 * after a successful load, so it holds either the whole readable log or nothing.
 */
#include "ClickLog.h"

#include <array>

namespace {
const QString ClickLogFileName = QStringLiteral("Tazmo.clk");
constexpr int FieldCount = 8;

// Decimal digits only, optionally after a minus, within `limit` either way.
std::optional<qint64> parseNumber(QByteArrayView text, bool allowMinus, qint64 limit)
{
    return ParseLogNumber(text, allowMinus, 18, limit);
}

// One row without its line end: the game's finish and its click, or nothing when the row is
// not a whole, valid click.
std::optional<TClick> parseRow(QByteArrayView line, QByteArrayView &finished)
{
    std::array<QByteArrayView, FieldCount> fields;
    TGameRecord stamp;
    // The stamp is parsed just to prove it valid; the caller gets the raw text of the field, so it
    // can be compared byte for byte.
    if (!SplitLogRow(line, fields) || !stamp.SetFinishedText(fields[0]))
        return std::nullopt;
    const auto level = parseNumber(fields[1], false, TGameRules::MaxLevels);
    const auto stage = parseNumber(fields[2], false, TGameRules::StagesPerLevel);
    const auto ms = parseNumber(fields[3], false, INT64_MAX / 10);
    const auto square = parseNumber(fields[4], false, 5);
    // Level and stage count from 1, but the parser has only an upper limit here, so zero is turned
    // away separately. Square 0 is valid.
    if (!level || *level < 1 || !stage || *stage < 1 || !ms || !square || (fields[5] != "0" && fields[5] != "1"))
        return std::nullopt;
    TClick click;
    click.Level = int32_t(*level);
    click.Stage = int32_t(*stage);
    click.Ms = *ms;
    click.Square = int32_t(*square);
    click.Hit = fields[5] == "1";
    // A square has the pointer's offset from its centre; the playfield has none, and no hit.
    if (click.Square == 0) {
        if (click.Hit || !fields[6].isEmpty() || !fields[7].isEmpty())
            return std::nullopt;
    } else {
        const auto dx = parseNumber(fields[6], true, INT32_MAX);
        const auto dy = parseNumber(fields[7], true, INT32_MAX);
        if (!dx || !dy)
            return std::nullopt;
        click.Dx = int32_t(*dx);
        click.Dy = int32_t(*dy);
    }
    // Set only once the whole row has passed; it views into the line and lives no longer than
    // that.
    finished = fields[0];
    return click;
}
}


TClickLog::TClickLog(const QString &Path)
    : file(Path + ClickLogFileName, Header, QStringLiteral("a Tazmo click log"))
{
}

QByteArray TClickLog::FormatRows(const TGameRecord &game, const std::vector<TClick> &clicks)
{
    const QByteArray finished = game.FinishedText();
    QByteArray rows;
    rows.reserve(qsizetype(clicks.size()) * (finished.size() + 24));
    for (const TClick &c : clicks) {
        rows += finished + ',' + QByteArray::number(c.Level) + ',' + QByteArray::number(c.Stage) + ','
            + QByteArray::number(c.Ms) + ',' + QByteArray::number(c.Square) + ',' + (c.Hit ? '1' : '0') + ',';
        // An absent offset leaves its field empty but keeps the comma, so a playfield click at
        // 1520 ms in level 1, stage 3 ends in ",1,3,1520,0,0,,".
        if (c.Dx)
            rows += QByteArray::number(*c.Dx);
        rows += ',';
        if (c.Dy)
            rows += QByteArray::number(*c.Dy);
        rows += "\r\n";
    }
    return rows;
}

std::optional<TClick> TClickLog::ParseRow(QByteArrayView row, QByteArrayView &finished)
{
    return parseRow(row, finished);
}

TFileResult TClickLog::Append(const TGameRecord &game, const std::vector<TClick> &clicks)
{
    // A game without clicks counts as success and leaves the file alone.
    if (clicks.empty())
        return {};
    const TFileResult written = file.Append(FormatRows(game, clicks));
    // Before a load the new rows are kept out of memory, as the later Load reads them from the
    // file.
    if (written.Ok() && !Failed() && Loaded())
        games.push_back({game.FinishedText(), clicks});
    return written;
}

TFileResult TClickLog::Load()
{
    return file.Load([this](const std::vector<QByteArrayView> &lines) {
        games.clear();
        int passedOver = 0;
        for (QByteArrayView line : lines) {
            QByteArrayView finished;
            const std::optional<TClick> click = parseRow(line, finished);
            if (!click) {
                ++passedOver;
                continue;
            }
            // A game's rows stand together, written with one write.
            if (games.empty() || games.back().Finished != finished)
                games.push_back({finished.toByteArray(), {}});
            games.back().Clicks.push_back(*click);
        }
        return passedOver;
    });
}
