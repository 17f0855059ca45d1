#include "GameReport.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstring>

namespace {
// The order the fields are written in; a reader takes them in any order.
constexpr const char *FieldNames[] = {"format", "program", "game",     "finished", "levels", "total",
                                      "stages", "clicks",  "nickname", "random",   "key"};
constexpr int KeyBytes = 32;
constexpr int ClickFields = 7;
constexpr int64_t MaxMs = 9007199254740991LL;  // 2^53 - 1: exact in every JSON reader
constexpr int MaxOffset = 1000;                 // pixels from a square's centre; squares are at most 60 wide
constexpr int MaxDepth = 8;

void appendString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendOptional(QByteArray &out, const std::optional<int32_t> &value)
{
    if (value)
        out += QByteArray::number(*value);
    else
        out += "null";
}

// A parsed JSON value. Numbers keep their text, so that 1.0 and 1e0 can be told from 1.
struct TJson {
    enum class TKind { Null, Bool, Number, String, Array, Object };
    TKind Kind = TKind::Null;
    bool Bool = false;
    QByteArray Number;
    QString String;
    std::vector<TJson> Items;
    std::vector<std::pair<QString, TJson>> Fields;

    const TJson *Field(const char *name) const
    {
        for (const auto &[key, value] : Fields)
            if (key == QLatin1StringView(name))
                return &value;
        return nullptr;
    }
};

// A strict JSON reader (RFC 8259): one value, nothing after it, no duplicate names in an object.
class TJsonReader {
public:
    explicit TJsonReader(QByteArrayView text) : text(text) {}

    std::optional<TJson> Document(QString &error)
    {
        TJson value;
        skipSpace();
        if (!readValue(value, 1)) {
            error = reason;
            return std::nullopt;
        }
        skipSpace();
        if (at != text.size()) {
            error = QStringLiteral("record is not JSON");
            return std::nullopt;
        }
        return value;
    }

private:
    bool fail(const char *why = "record is not JSON")
    {
        if (reason.isEmpty())
            reason = QString::fromLatin1(why);
        return false;
    }
    bool more() const { return at < text.size(); }
    char peek() const { return more() ? text[at] : '\0'; }
    void skipSpace()
    {
        while (more() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    bool literal(const char *word)
    {
        const qsizetype n = qsizetype(std::strlen(word));
        if (text.size() - at < n || text.sliced(at, n) != QByteArrayView(word, n))
            return fail();
        at += n;
        return true;
    }

    bool readValue(TJson &value, int depth)
    {
        if (depth > MaxDepth)
            return fail("record is nested too deeply");
        switch (peek()) {
        case '{': return readObject(value, depth);
        case '[': return readArray(value, depth);
        case '"':
            value.Kind = TJson::TKind::String;
            return readString(value.String);
        case 't':
            value.Kind = TJson::TKind::Bool;
            value.Bool = true;
            return literal("true");
        case 'f':
            value.Kind = TJson::TKind::Bool;
            return literal("false");
        case 'n':
            value.Kind = TJson::TKind::Null;
            return literal("null");
        default:
            value.Kind = TJson::TKind::Number;
            return readNumber(value.Number);
        }
    }

    bool readObject(TJson &value, int depth)
    {
        value.Kind = TJson::TKind::Object;
        ++at;
        skipSpace();
        if (peek() == '}') {
            ++at;
            return true;
        }
        for (;;) {
            skipSpace();
            QString name;
            if (peek() != '"' || !readString(name))
                return fail();
            for (const auto &field : value.Fields)
                if (field.first == name)
                    return fail("record has a duplicate field");
            skipSpace();
            if (peek() != ':')
                return fail();
            ++at;
            skipSpace();
            TJson item;
            if (!readValue(item, depth + 1))
                return false;
            value.Fields.emplace_back(std::move(name), std::move(item));
            skipSpace();
            if (peek() == ',') {
                ++at;
                continue;
            }
            if (peek() != '}')
                return fail();
            ++at;
            return true;
        }
    }

    bool readArray(TJson &value, int depth)
    {
        value.Kind = TJson::TKind::Array;
        ++at;
        skipSpace();
        if (peek() == ']') {
            ++at;
            return true;
        }
        for (;;) {
            skipSpace();
            TJson item;
            if (!readValue(item, depth + 1))
                return false;
            value.Items.push_back(std::move(item));
            skipSpace();
            if (peek() == ',') {
                ++at;
                continue;
            }
            if (peek() != ']')
                return fail();
            ++at;
            return true;
        }
    }

    int hex4()
    {
        if (text.size() - at < 4)
            return -1;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[at++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                return -1;
        }
        return v;
    }

    // The whole input was checked to be UTF-8 before: raw bytes are copied as they are.
    bool readString(QString &into)
    {
        ++at;
        QByteArray utf8;
        for (;;) {
            if (!more())
                return fail();
            const char c = text[at++];
            if (c == '"')
                break;
            if (static_cast<unsigned char>(c) < 0x20)
                return fail();
            if (c != '\\') {
                utf8 += c;
                continue;
            }
            if (!more())
                return fail();
            switch (text[at++]) {
            case '"': utf8 += '"'; break;
            case '\\': utf8 += '\\'; break;
            case '/': utf8 += '/'; break;
            case 'b': utf8 += '\b'; break;
            case 'f': utf8 += '\f'; break;
            case 'n': utf8 += '\n'; break;
            case 'r': utf8 += '\r'; break;
            case 't': utf8 += '\t'; break;
            case 'u': {
                const int unit = hex4();
                if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                    return fail();
                char32_t code = char32_t(unit);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (text.size() - at < 2 || text[at] != '\\' || text[at + 1] != 'u')
                        return fail();
                    at += 2;
                    const int low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail();
                    code = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
                }
                utf8 += QString::fromUcs4(&code, 1).toUtf8();
                break;
            }
            default:
                return fail();
            }
        }
        into = QString::fromUtf8(utf8);
        return true;
    }

    bool readNumber(QByteArray &into)
    {
        const qsizetype start = at;
        auto digits = [&] {
            const qsizetype from = at;
            while (more() && text[at] >= '0' && text[at] <= '9')
                ++at;
            return at - from;
        };
        if (peek() == '-')
            ++at;
        if (peek() == '0')
            ++at;
        else if (digits() == 0)
            return fail();
        if (peek() == '.') {
            ++at;
            if (digits() == 0)
                return fail();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at;
            if (peek() == '+' || peek() == '-')
                ++at;
            if (digits() == 0)
                return fail();
        }
        into = text.sliced(start, at - start).toByteArray();
        return true;
    }

    QByteArrayView text;
    qsizetype at = 0;
    QString reason;
};

// A whole number written as one (no fraction, no exponent) within [low, high].
std::optional<int64_t> integer(const TJson *value, int64_t low, int64_t high)
{
    if (!value || value->Kind != TJson::TKind::Number)
        return std::nullopt;
    const QByteArray &t = value->Number;
    const qsizetype digitsFrom = t.startsWith('-') ? 1 : 0;
    if (t.size() - digitsFrom > 16)
        return std::nullopt;
    int64_t v = 0;
    for (qsizetype i = digitsFrom; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return std::nullopt;
        v = v * 10 + (t[i] - '0');
    }
    if (digitsFrom)
        v = -v;
    if (v < low || v > high)
        return std::nullopt;
    return v;
}

// A text that fits one line of a mail or a page: not empty, no control character or line break.
bool shortText(const TJson *value)
{
    if (!value || value->Kind != TJson::TKind::String || value->String.isEmpty())
        return false;
    int characters = 0;
    for (const char32_t c : value->String.toUcs4()) {
        if (++characters > TGameReport::MaxTextLength)
            return false;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
            return false;
    }
    return true;
}

bool isCanonicalUuid(const QString &text)
{
    if (text.size() != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != QLatin1Char('-'))
                return false;
        } else if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')))) {
            return false;
        }
    }
    return !QUuid::fromString(text).isNull();
}

std::optional<QString> readClick(const TJson &row, int levels, TClick &click)
{
    if (row.Kind != TJson::TKind::Array || row.Items.size() != ClickFields)
        return QStringLiteral("clicks: not a click row");
    const auto level = integer(&row.Items[0], 1, levels);
    const auto stage = integer(&row.Items[1], 1, TGameRules::StagesPerLevel);
    if (!level || !stage)
        return QStringLiteral("clicks: level or stage out of range");
    const auto ms = integer(&row.Items[2], 0, MaxMs);
    if (!ms)
        return QStringLiteral("clicks: ms out of range");
    const auto square = integer(&row.Items[3], 0, 5);
    if (!square)
        return QStringLiteral("clicks: square out of range");
    const auto hit = integer(&row.Items[4], 0, 1);
    if (!hit)
        return QStringLiteral("clicks: hit not 0 or 1");
    if (*square == 0 && *hit == 1)
        return QStringLiteral("clicks: hit on the playfield");
    click.Level = int32_t(*level);
    click.Stage = int32_t(*stage);
    click.Ms = *ms;
    click.Square = int32_t(*square);
    click.Hit = *hit == 1;
    const TJson &dx = row.Items[5], &dy = row.Items[6];
    if (click.Square == 0) {
        if (dx.Kind != TJson::TKind::Null || dy.Kind != TJson::TKind::Null)
            return QStringLiteral("clicks: offsets do not fit the square");
        click.Dx.reset();
        click.Dy.reset();
        return std::nullopt;
    }
    const auto x = integer(&dx, -MaxOffset, MaxOffset), y = integer(&dy, -MaxOffset, MaxOffset);
    if (!x || !y)
        return QStringLiteral("clicks: offsets do not fit the square");
    click.Dx = int32_t(*x);
    click.Dy = int32_t(*y);
    return std::nullopt;
}

std::optional<QString> readRecord(const TJson &doc, TGameReport &report)
{
    if (doc.Kind != TJson::TKind::Object)
        return QStringLiteral("record is not a JSON object");
    for (const auto &field : doc.Fields)
        if (std::none_of(std::begin(FieldNames), std::end(FieldNames),
                         [&](const char *name) { return field.first == QLatin1StringView(name); }))
            return QStringLiteral("record has an unknown field");
    for (const char *name : FieldNames)
        if (!doc.Field(name))
            return QStringLiteral("missing field: %1").arg(QLatin1StringView(name));

    if (integer(doc.Field("format"), TGameReport::Format, TGameReport::Format) != TGameReport::Format)
        return QStringLiteral("format: not 1");

    const TJson *program = doc.Field("program");
    if (program->Kind != TJson::TKind::Object || program->Fields.size() != 2 || !program->Field("name")
        || !program->Field("version"))
        return QStringLiteral("program: not an object of name and version");
    if (!shortText(program->Field("name")) || !shortText(program->Field("version")))
        return QStringLiteral("program: name or version not a short text");
    report.ProgramName = program->Field("name")->String;
    report.ProgramVersion = program->Field("version")->String;

    const TJson *game = doc.Field("game");
    if (game->Kind != TJson::TKind::String || !isCanonicalUuid(game->String))
        return QStringLiteral("game: not a UUID");
    report.Game = QUuid::fromString(game->String);

    const TJson *finished = doc.Field("finished");
    // Only the form the history writes, so that the text reads back byte for byte.
    if (finished->Kind != TJson::TKind::String || !report.Played.SetFinishedText(finished->String.toLatin1())
        || report.Played.FinishedText() != finished->String.toLatin1())
        return QStringLiteral("finished: not a time stamp");

    const auto levels = integer(doc.Field("levels"), 1, TGameRules::MaxLevels);
    if (!levels)
        return QStringLiteral("levels: not 1 or 2");
    report.Played.Levels = int32_t(*levels);

    const auto total = integer(doc.Field("total"), INT32_MIN, INT32_MAX);
    if (!total)
        return QStringLiteral("total: not a 32-bit integer");
    report.Played.Total = int32_t(*total);

    const TJson *stages = doc.Field("stages");
    if (stages->Kind != TJson::TKind::Array
        || stages->Items.size() != size_t(report.Played.Levels * TGameRules::StagesPerLevel))
        return QStringLiteral("stages: not 12 times per level");
    report.Played.Times.fill(TGameRecord::NoTime);
    for (size_t s = 0; s < stages->Items.size(); ++s) {
        const auto ms = integer(&stages->Items[s], 0, INT32_MAX);
        if (!ms)
            return QStringLiteral("stages: not a time in ms");
        report.Played.Times[s] = int32_t(*ms);
    }

    const TJson *clicks = doc.Field("clicks");
    if (clicks->Kind != TJson::TKind::Array)
        return QStringLiteral("clicks: not a list");
    if (clicks->Items.size() > size_t(TGameReport::MaxClicks))
        return QStringLiteral("clicks: too many");
    report.Clicks.resize(clicks->Items.size());
    for (size_t i = 0; i < clicks->Items.size(); ++i)
        if (std::optional<QString> why = readClick(clicks->Items[i], report.Played.Levels, report.Clicks[i]))
            return why;

    if (!shortText(doc.Field("nickname")))
        return QStringLiteral("nickname: not a short text");
    report.Nickname = doc.Field("nickname")->String;

    const auto random = integer(doc.Field("random"), 0, UINT32_MAX);
    if (!random)
        return QStringLiteral("random: not a 32-bit state");
    report.Random = uint32_t(*random);

    const TJson *key = doc.Field("key");
    const QByteArray keyText = key->Kind == TJson::TKind::String ? key->String.toLatin1() : QByteArray();
    const auto decoded = QByteArray::fromBase64Encoding(keyText, QByteArray::AbortOnBase64DecodingErrors);
    // Canonical base64 only: one text per key.
    if (!decoded || decoded.decoded.size() != KeyBytes || decoded.decoded.toBase64() != keyText)
        return QStringLiteral("key: not a base64 key of 32 bytes");
    report.PublicKey = decoded.decoded;
    return std::nullopt;
}
}

QByteArray TGameReport::ToJson() const
{
    QByteArray out;
    out.reserve(512 + qsizetype(Clicks.size()) * 32);
    out += "{\"format\":" + QByteArray::number(Format);
    out += ",\"program\":{\"name\":";
    appendString(out, ProgramName);
    out += ",\"version\":";
    appendString(out, ProgramVersion);
    out += "},\"game\":";
    appendString(out, Game.toString(QUuid::WithoutBraces));
    out += ",\"finished\":";
    appendString(out, QString::fromLatin1(Played.FinishedText()));
    out += ",\"levels\":" + QByteArray::number(Played.Levels);
    out += ",\"total\":" + QByteArray::number(Played.Total);
    out += ",\"stages\":[";
    const int stages = std::clamp(Played.Levels, 0, TGameRules::MaxLevels) * TGameRules::StagesPerLevel;
    for (int s = 0; s < stages; ++s) {
        if (s)
            out += ',';
        out += QByteArray::number(Played.Times[size_t(s)]);
    }
    out += "],\"clicks\":[";
    for (size_t i = 0; i < Clicks.size(); ++i) {
        const TClick &c = Clicks[i];
        if (i)
            out += ',';
        out += '[' + QByteArray::number(c.Level) + ',' + QByteArray::number(c.Stage) + ','
               + QByteArray::number(c.Ms) + ',' + QByteArray::number(c.Square) + ',' + (c.Hit ? '1' : '0') + ',';
        appendOptional(out, c.Dx);
        out += ',';
        appendOptional(out, c.Dy);
        out += ']';
    }
    out += "],\"nickname\":";
    appendString(out, Nickname);
    out += ",\"random\":" + QByteArray::number(Random);
    out += ",\"key\":\"" + PublicKey.toBase64() + "\"}";
    return out;
}

std::optional<TGameReport> TGameReport::FromJson(const QByteArray &json, QString &error)
{
    if (json.size() > MaxBytes) {
        error = QStringLiteral("record too large");
        return std::nullopt;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8.decode(json));
    if (utf8.hasError()) {
        error = QStringLiteral("record is not UTF-8");
        return std::nullopt;
    }
    TJsonReader reader(json);
    const std::optional<TJson> doc = reader.Document(error);
    if (!doc)
        return std::nullopt;
    TGameReport report;
    if (std::optional<QString> why = readRecord(*doc, report)) {
        error = *why;
        return std::nullopt;
    }
    error.clear();
    return report;
}
