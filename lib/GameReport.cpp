#include "GameReport.h"

#include "Nickname.h"

#include <QSet>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <charconv>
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

void appendNumber(QByteArray &out, int64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

void appendOptional(QByteArray &out, const std::optional<int32_t> &value)
{
    if (value)
        appendNumber(out, *value);
    else
        out += "null";
}

// A parsed JSON document as one flat list of values, each followed by the values inside it.
// A number keeps whether it was written as a whole number (1, not 1.0 or 1e0) of at most 16
// digits, and then its value.
enum class TKind : uint8_t { Null, Bool, Number, String, Array, Object };

struct TNode {
    TKind Kind = TKind::Null;
    bool Whole = false;
    int32_t Count = 0;   // items of an array, fields of an object
    int32_t Next = 0;    // the index just past this value and everything inside it
    int32_t Text = -1;   // a string's index in TDocument::Texts
    int64_t Number = 0;
};

struct TDocument {
    std::vector<TNode> Nodes;
    std::vector<QString> Texts;
};

// One value of a document. An object's values are its names and values in turn.
class TJson {
public:
    TJson(const TDocument &doc, int32_t index) : doc(&doc), index(index) {}

    TKind Kind() const { return node().Kind; }
    bool Is(TKind kind) const { return node().Kind == kind; }
    int32_t Count() const { return node().Count; }
    bool Whole() const { return node().Whole; }
    int64_t Number() const { return node().Number; }
    const QString &String() const
    {
        static const QString none;
        return node().Text >= 0 ? doc->Texts[size_t(node().Text)] : none;
    }
    TJson First() const { return TJson(*doc, index + 1); }
    TJson Next() const { return TJson(*doc, node().Next); }
    // The value of an object's field, if it has it.
    std::optional<TJson> Field(const char *name) const
    {
        TJson key = First();
        for (int32_t f = 0; f < Count(); ++f, key = key.Next().Next())
            if (key.String() == QLatin1StringView(name))
                return key.Next();
        return std::nullopt;
    }
    // Each field's name, in order.
    QStringList Names() const
    {
        QStringList names;
        TJson key = First();
        for (int32_t f = 0; f < Count(); ++f, key = key.Next().Next())
            names << key.String();
        return names;
    }

private:
    const TNode &node() const { return doc->Nodes[size_t(index)]; }
    const TDocument *doc;
    int32_t index;
};

// A strict JSON reader (RFC 8259): one value, nothing after it, no duplicate names in an object.
class TJsonReader {
public:
    explicit TJsonReader(QByteArrayView text) : text(text) {}

    // Nothing, or why the text is not one JSON value.
    std::optional<QString> Read(TDocument &doc)
    {
        nodes = &doc.Nodes;
        texts = &doc.Texts;
        nodes->reserve(size_t(text.size() / 3 + 1));
        skipSpace();
        if (!readValue(1))
            return reason;
        skipSpace();
        if (at != text.size())
            return QStringLiteral("record is not JSON");
        return std::nullopt;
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
    int32_t add(TKind kind)
    {
        nodes->push_back(TNode{kind});
        return int32_t(nodes->size() - 1);
    }
    void close(int32_t index) { (*nodes)[size_t(index)].Next = int32_t(nodes->size()); }

    bool readValue(int depth)
    {
        if (depth > MaxDepth)
            return fail("record is nested too deeply");
        const int32_t index = add(TKind::Null);
        bool read = false;
        switch (peek()) {
        case '{': read = readObject(index, depth); break;
        case '[': read = readArray(index, depth); break;
        case '"': read = readString(index); break;
        case 't': (*nodes)[size_t(index)].Kind = TKind::Bool; read = literal("true"); break;
        case 'f': (*nodes)[size_t(index)].Kind = TKind::Bool; read = literal("false"); break;
        case 'n': read = literal("null"); break;
        default: read = readNumber(index); break;
        }
        close(index);
        return read;
    }

    // The members of an object or the items of an array, up to `end`: readItem reads one
    // (for an object its name, the colon and its value) and answers whether it was well formed.
    template <class ItemReader>
    bool readItems(int32_t index, TKind kind, char end, ItemReader readItem)
    {
        (*nodes)[size_t(index)].Kind = kind;
        ++at;
        skipSpace();
        if (peek() == end) {
            ++at;
            return true;
        }
        for (int32_t count = 1;; ++count) {
            skipSpace();
            if (!readItem())
                return false;
            (*nodes)[size_t(index)].Count = count;
            skipSpace();
            if (peek() == ',') {
                ++at;
                continue;
            }
            if (peek() != end)
                return fail();
            ++at;
            return true;
        }
    }

    bool readObject(int32_t index, int depth)
    {
        QSet<QString> names;
        return readItems(index, TKind::Object, '}', [&] {
            if (peek() != '"')
                return fail();
            const int32_t key = add(TKind::String);
            const bool named = readString(key);
            close(key);
            if (!named)
                return false;
            const QString &name = texts->back();
            if (names.contains(name))
                return fail("record has a duplicate field");
            names.insert(name);
            skipSpace();
            if (peek() != ':')
                return fail();
            ++at;
            skipSpace();
            return readValue(depth + 1);
        });
    }

    bool readArray(int32_t index, int depth)
    {
        return readItems(index, TKind::Array, ']', [&] { return readValue(depth + 1); });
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

    // The escape after a backslash, as UTF-8; a lone surrogate is refused.
    bool readEscape(QByteArray &utf8)
    {
        if (!more())
            return false;
        switch (text[at++]) {
        case '"': utf8 += '"'; return true;
        case '\\': utf8 += '\\'; return true;
        case '/': utf8 += '/'; return true;
        case 'b': utf8 += '\b'; return true;
        case 'f': utf8 += '\f'; return true;
        case 'n': utf8 += '\n'; return true;
        case 'r': utf8 += '\r'; return true;
        case 't': utf8 += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        const int unit = hex4();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
            return false;
        char32_t code = char32_t(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text.size() - at < 2 || text[at] != '\\' || text[at + 1] != 'u')
                return false;
            at += 2;
            const int low = hex4();
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            code = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
        }
        utf8 += QString::fromUcs4(&code, 1).toUtf8();
        return true;
    }

    // The whole input was checked to be UTF-8 before: raw bytes are copied as they are.
    bool readString(int32_t index)
    {
        (*nodes)[size_t(index)].Kind = TKind::String;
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
            if (!readEscape(utf8))
                return fail();
        }
        texts->push_back(QString::fromUtf8(utf8));
        (*nodes)[size_t(index)].Text = int32_t(texts->size() - 1);
        return true;
    }

    bool readNumber(int32_t index)
    {
        TNode &value = (*nodes)[size_t(index)];
        value.Kind = TKind::Number;
        auto digits = [&] {
            const qsizetype from = at;
            while (more() && text[at] >= '0' && text[at] <= '9')
                ++at;
            return at - from;
        };
        const bool negative = peek() == '-';
        if (negative)
            ++at;
        const qsizetype from = at;
        if (peek() == '0')
            ++at;
        else if (digits() == 0)
            return fail();
        value.Whole = at - from <= 16;
        if (value.Whole) {
            int64_t v = 0;
            for (qsizetype i = from; i < at; ++i)
                v = v * 10 + (text[i] - '0');
            value.Number = negative ? -v : v;
        }
        if (peek() == '.') {
            ++at;
            value.Whole = false;
            if (digits() == 0)
                return fail();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at;
            value.Whole = false;
            if (peek() == '+' || peek() == '-')
                ++at;
            if (digits() == 0)
                return fail();
        }
        return true;
    }

    QByteArrayView text;
    qsizetype at = 0;
    std::vector<TNode> *nodes = nullptr;
    std::vector<QString> *texts = nullptr;
    QString reason;
};

// A whole number written as one (no fraction, no exponent) within [low, high].
std::optional<int64_t> integer(const std::optional<TJson> &value, int64_t low, int64_t high)
{
    if (!value || !value->Is(TKind::Number) || !value->Whole() || value->Number() < low || value->Number() > high)
        return std::nullopt;
    return value->Number();
}

// A text that fits one line of a mail or a page: not empty, no control character or line break.
bool shortText(const std::optional<TJson> &value, int maxLength = TGameReport::MaxTextLength)
{
    if (!value || !value->Is(TKind::String) || value->String().isEmpty())
        return false;
    int characters = 0;
    for (const char32_t c : value->String().toUcs4()) {
        if (++characters > maxLength)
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
    if (!row.Is(TKind::Array) || row.Count() != ClickFields)
        return QStringLiteral("clicks: not a click row");
    std::optional<TJson> field[ClickFields];
    field[0] = row.First();
    for (int f = 1; f < ClickFields; ++f)
        field[f] = field[f - 1]->Next();
    const auto level = integer(field[0], 1, levels);
    const auto stage = integer(field[1], 1, TGameRules::StagesPerLevel);
    if (!level || !stage)
        return QStringLiteral("clicks: level or stage out of range");
    const auto ms = integer(field[2], 0, MaxMs);
    if (!ms)
        return QStringLiteral("clicks: ms out of range");
    const auto square = integer(field[3], 0, 5);
    if (!square)
        return QStringLiteral("clicks: square out of range");
    const auto hit = integer(field[4], 0, 1);
    if (!hit)
        return QStringLiteral("clicks: hit not 0 or 1");
    if (*square == 0 && *hit == 1)
        return QStringLiteral("clicks: hit on the playfield");
    click.Level = int32_t(*level);
    click.Stage = int32_t(*stage);
    click.Ms = *ms;
    click.Square = int32_t(*square);
    click.Hit = *hit == 1;
    if (click.Square == 0) {
        if (!field[5]->Is(TKind::Null) || !field[6]->Is(TKind::Null))
            return QStringLiteral("clicks: offsets do not fit the square");
        click.Dx.reset();
        click.Dy.reset();
        return std::nullopt;
    }
    const auto x = integer(field[5], -MaxOffset, MaxOffset), y = integer(field[6], -MaxOffset, MaxOffset);
    if (!x || !y)
        return QStringLiteral("clicks: offsets do not fit the square");
    click.Dx = int32_t(*x);
    click.Dy = int32_t(*y);
    return std::nullopt;
}

using TRecordStep = std::optional<QString> (*)(const TJson &doc, TGameReport &report);

// An object of exactly the record's fields, of this format.
std::optional<QString> readShape(const TJson &doc, TGameReport &)
{
    if (!doc.Is(TKind::Object))
        return QStringLiteral("record is not a JSON object");
    for (const QString &name : doc.Names())
        if (std::none_of(std::begin(FieldNames), std::end(FieldNames),
                         [&](const char *known) { return name == QLatin1StringView(known); }))
            return QStringLiteral("record has an unknown field");
    for (const char *name : FieldNames)
        if (!doc.Field(name))
            return QStringLiteral("missing field: %1").arg(QLatin1StringView(name));
    if (integer(doc.Field("format"), TGameReport::Format, TGameReport::Format) != TGameReport::Format)
        return QStringLiteral("format: not 1");
    return std::nullopt;
}

std::optional<QString> readProgram(const TJson &doc, TGameReport &report)
{
    const TJson program = *doc.Field("program");
    if (!program.Is(TKind::Object) || program.Count() != 2 || !program.Field("name") || !program.Field("version"))
        return QStringLiteral("program: not an object of name and version");
    if (!shortText(program.Field("name")) || !shortText(program.Field("version")))
        return QStringLiteral("program: name or version not a short text");
    report.ProgramName = program.Field("name")->String();
    report.ProgramVersion = program.Field("version")->String();
    return std::nullopt;
}

// The game's UUID and when it finished.
std::optional<QString> readGame(const TJson &doc, TGameReport &report)
{
    const TJson game = *doc.Field("game");
    if (!game.Is(TKind::String) || !isCanonicalUuid(game.String()))
        return QStringLiteral("game: not a UUID");
    report.Game = QUuid::fromString(game.String());
    const TJson finished = *doc.Field("finished");
    // Only the form the history writes, so that the text reads back byte for byte.
    const QByteArray finishedText = finished.String().toLatin1();
    if (!finished.Is(TKind::String) || !report.Played.SetFinishedText(finishedText)
        || report.Played.FinishedText() != finishedText)
        return QStringLiteral("finished: not a time stamp");
    return std::nullopt;
}

// The levels played, the total, and twelve stage times per level.
std::optional<QString> readScore(const TJson &doc, TGameReport &report)
{
    const auto levels = integer(doc.Field("levels"), 1, TGameRules::MaxLevels);
    if (!levels)
        return QStringLiteral("levels: not 1 or 2");
    report.Played.Levels = int32_t(*levels);
    const auto total = integer(doc.Field("total"), INT32_MIN, INT32_MAX);
    if (!total)
        return QStringLiteral("total: not a 32-bit integer");
    report.Played.Total = int32_t(*total);
    const TJson stages = *doc.Field("stages");
    if (!stages.Is(TKind::Array) || stages.Count() != report.Played.Levels * TGameRules::StagesPerLevel)
        return QStringLiteral("stages: not 12 times per level");
    report.Played.Times.fill(TGameRecord::NoTime);
    TJson stage = stages.First();
    for (int32_t s = 0; s < stages.Count(); ++s, stage = stage.Next()) {
        const auto ms = integer(stage, 0, INT32_MAX);
        if (!ms)
            return QStringLiteral("stages: not a time in ms");
        report.Played.Times[size_t(s)] = int32_t(*ms);
    }
    return std::nullopt;
}

std::optional<QString> readClicks(const TJson &doc, TGameReport &report)
{
    const TJson clicks = *doc.Field("clicks");
    if (!clicks.Is(TKind::Array))
        return QStringLiteral("clicks: not a list");
    if (clicks.Count() > TGameReport::MaxClicks)
        return QStringLiteral("clicks: too many");
    report.Clicks.resize(size_t(clicks.Count()));
    TJson row = clicks.First();
    for (int32_t i = 0; i < clicks.Count(); ++i, row = row.Next())
        if (std::optional<QString> why = readClick(row, report.Played.Levels, report.Clicks[size_t(i)]))
            return why;
    return std::nullopt;
}

// The player: the nickname, the generator's state at Start, and the install's public key.
std::optional<QString> readPlayer(const TJson &doc, TGameReport &report)
{
    if (!shortText(doc.Field("nickname"), MaxNicknameLength))
        return QStringLiteral("nickname: not a short text");
    report.Nickname = doc.Field("nickname")->String();
    const auto random = integer(doc.Field("random"), 0, UINT32_MAX);
    if (!random)
        return QStringLiteral("random: not a 32-bit state");
    report.Random = uint32_t(*random);
    const TJson key = *doc.Field("key");
    const QByteArray keyText = key.Is(TKind::String) ? key.String().toLatin1() : QByteArray();
    const auto decoded = QByteArray::fromBase64Encoding(keyText, QByteArray::AbortOnBase64DecodingErrors);
    // Canonical base64 only: one text per key.
    if (!decoded || decoded.decoded.size() != KeyBytes || decoded.decoded.toBase64() != keyText)
        return QStringLiteral("key: not a base64 key of 32 bytes");
    report.PublicKey = decoded.decoded;
    return std::nullopt;
}

// The record's fields in the order they are checked; the first problem is the answer.
std::optional<QString> readRecord(const TJson &doc, TGameReport &report)
{
    for (const TRecordStep step : {readShape, readProgram, readGame, readScore, readClicks, readPlayer})
        if (std::optional<QString> why = step(doc, report))
            return why;
    return std::nullopt;
}
}

// Kept whole: the record's fields in their signed order, one append after another.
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
        appendNumber(out, Played.Times[size_t(s)]);
    }
    out += "],\"clicks\":[";
    for (size_t i = 0; i < Clicks.size(); ++i) {
        const TClick &c = Clicks[i];
        out += i ? ",[" : "[";
        appendNumber(out, c.Level);
        out += ',';
        appendNumber(out, c.Stage);
        out += ',';
        appendNumber(out, c.Ms);
        out += ',';
        appendNumber(out, c.Square);
        out += c.Hit ? ",1," : ",0,";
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

TFileValue<TGameReport> TGameReport::FromJson(const QByteArray &json)
{
    auto refused = [](const QString &why) { return TFileProblem{{}, why, {}}; };
    if (json.size() > MaxBytes)
        return refused(QStringLiteral("record too large"));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8.decode(json));
    if (utf8.hasError())
        return refused(QStringLiteral("record is not UTF-8"));
    TDocument doc;
    if (std::optional<QString> why = TJsonReader(json).Read(doc))
        return refused(*why);
    TGameReport report;
    if (std::optional<QString> why = readRecord(TJson(doc, 0), report))
        return refused(*why);
    return report;
}
