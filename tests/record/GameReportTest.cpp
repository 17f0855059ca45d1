// The record's JSON: written in one fixed layout, read back to the same record and the same
// bytes, and every record that is not exactly of this format refused with its reason.
#include "GameReport.h"

#include "HonestGame.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <functional>

namespace {
TGameReport Small()
{
    TGameReport r;
    r.ProgramName = QStringLiteral("Zelvix Tazmo");
    r.ProgramVersion = QStringLiteral("1.0");
    r.Game = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_TRUE(r.Played.SetFinishedText("2026-12-15T09:12:44+01:00"));
    r.Played.Levels = 1;
    r.Played.Total = -7;
    for (int s = 0; s < 12; ++s)
        r.Played.Times[size_t(s)] = 1000 + s;
    r.Clicks = {{1, 1, 0, 5, true, 3, -2}, {1, 1, 250, 0, false, std::nullopt, std::nullopt}};
    r.Nickname = QStringLiteral("ann \"p\"\\");
    r.Random = 4294967295u;
    r.PublicKey = QByteArray(32, '\x01');
    return r;
}

TEST(GameReportJson, HasItsFieldsInTheFixedOrderWithNothingBetween)
{
    EXPECT_EQ(Small().ToJson(),
              QByteArray("{\"format\":1,\"program\":{\"name\":\"Zelvix Tazmo\",\"version\":\"1.0\"},"
                         "\"game\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"finished\":\"2026-12-15T09:12:44+01:00\","
                         "\"levels\":1,\"total\":-7,"
                         "\"stages\":[1000,1001,1002,1003,1004,1005,1006,1007,1008,1009,1010,1011],"
                         "\"clicks\":[[1,1,0,5,1,3,-2],[1,1,250,0,0,null,null]],"
                         "\"nickname\":\"ann \\\"p\\\"\\\\\",\"random\":4294967295,"
                         "\"key\":\"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=\"}"));
}

struct RoundTrip {
    const char *name;
    std::function<TGameReport()> make;
};

class GameReportRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(GameReportRoundTrip, ReadsBackTheSameRecordAndWritesTheSameBytes)
{
    const TGameReport report = GetParam().make();
    const QByteArray json = report.ToJson();
    const TFileValue<TGameReport> read = TGameReport::FromJson(json);
    ASSERT_TRUE(read.Ok()) << read.Message().toStdString();
    EXPECT_TRUE(read.Message().isEmpty());
    EXPECT_TRUE(read.Value() == report);
    // The finish stands exactly as the history line of the same game starts.
    EXPECT_TRUE(THistory::FormatLine(report.Played).startsWith(report.Played.FinishedText() + ','));
    EXPECT_EQ(read->Played.FinishedText(), report.Played.FinishedText());
    EXPECT_EQ(read->ToJson(), json);
}

TGameReport withNickname(const QString &nickname)
{
    TGameReport r = Small();
    r.Nickname = nickname;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Records, GameReportRoundTrip,
    testing::Values(RoundTrip{"Small", Small},
                    RoundTrip{"HonestLevelOne", [] { return HonestGame({TargetTimes(1)}); }},
                    RoundTrip{"HonestBothLevels", [] { return HonestGame({TargetTimes(2), 987654321}); }},
                    RoundTrip{"NegativeOffset",
                              [] { return HonestGame({TargetTimes(1), 0, 1500, false, "x", "2026-01-02T03:04:05-09:30"}); }},
                    RoundTrip{"NicknameBeyondLatin", [] { return withNickname(QStringLiteral("Žofie 🐢 東京")); }},
                    RoundTrip{"NicknameWithJsonSigns", [] { return withNickname(QStringLiteral("</script>{\"a\":[1]}\\u0041")); }}),
    [](const auto &info) { return info.param.name; });

TEST(GameReportJson, ReadsFieldsInAnyOrderAndWithSpaces)
{
    const QByteArray json =
        "{ \"key\" : \"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=\",\n\t\"random\":0, \"nickname\":\"\\u00c5sa\\ud83d\\udc22\","
        "\"clicks\":[], \"stages\":[1,2,3,4,5,6,7,8,9,10,11,12], \"total\":0, \"levels\":1,"
        "\"finished\":\"2026-12-15T09:12:44+01:00\", \"game\":\"0f8fad5b-d9cb-469f-a165-70867728950e\","
        "\"program\":{\"version\":\"1.0\",\"name\":\"Zelvix Tazmo\"}, \"format\":1 }\r\n";
    const TFileValue<TGameReport> read = TGameReport::FromJson(json);
    ASSERT_TRUE(read.Ok()) << read.Message().toStdString();
    EXPECT_EQ(read->Nickname, QString::fromUtf8("Åsa🐢"));
    EXPECT_EQ(read->Played.Times[11], 12);
    EXPECT_EQ(read->Played.Times[12], TGameRecord::NoTime);
}

// The small record with one piece of its text replaced.
QByteArray replaced(const QByteArray &before, const QByteArray &after)
{
    QByteArray json = Small().ToJson();
    EXPECT_TRUE(json.contains(before)) << before.toStdString();
    return json.replace(before, after);
}

QByteArray withClick(const QByteArray &row)
{
    return replaced("[1,1,250,0,0,null,null]", row);
}

struct Refusal {
    const char *name;
    std::function<QByteArray()> json;
    const char *reason;
};

class GameReportRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(GameReportRefusal, NamesTheReason)
{
    const TFileValue<TGameReport> read = TGameReport::FromJson(GetParam().json());
    EXPECT_FALSE(read.Ok());
    EXPECT_EQ(read.Message(), QString::fromLatin1(GetParam().reason));
}

QByteArray manyClicks(int count)
{
    TGameReport r = Small();
    r.Clicks.assign(size_t(count), TClick{1, 1, 0, 0, false, std::nullopt, std::nullopt});
    return r.ToJson();
}

INSTANTIATE_TEST_SUITE_P(
    Records, GameReportRefusal,
    testing::Values(
        Refusal{"TooLarge", [] { return Small().ToJson() + QByteArray(TGameReport::MaxBytes, ' '); }, "record too large"},
        Refusal{"NotUtf8", [] { return replaced("ann", "a\xff\xfe"); }, "record is not UTF-8"},
        Refusal{"EncodedSurrogate", [] { return replaced("ann", "a\xed\xa0\x80"); }, "record is not UTF-8"},
        Refusal{"Empty", [] { return QByteArray(); }, "record is not JSON"},
        Refusal{"CutShort", [] { return Small().ToJson().chopped(1); }, "record is not JSON"},
        Refusal{"SomethingAfter", [] { return Small().ToJson() + "{}"; }, "record is not JSON"},
        Refusal{"ByteOrderMark", [] { return "\xEF\xBB\xBF" + Small().ToJson(); }, "record is not JSON"},
        Refusal{"LoneSurrogate", [] { return replaced("ann", "\\ud800"); }, "record is not JSON"},
        Refusal{"RawLineBreakInText", [] { return replaced("ann", "a\nn"); }, "record is not JSON"},
        Refusal{"NotAnObject", [] { return QByteArray("[1,2]"); }, "record is not a JSON object"},
        Refusal{"NestedDeep", [] { return QByteArray(100000, '[') + QByteArray(100000, ']'); },
                "record is nested too deeply"},
        Refusal{"DuplicateField", [] { return replaced("{\"format\":1,", "{\"format\":1,\"levels\":2,"); },
                "record has a duplicate field"},
        Refusal{"DuplicateProgramField", [] { return replaced("\"version\":\"1.0\"", "\"name\":\"x\",\"version\":\"1.0\""); },
                "record has a duplicate field"},
        Refusal{"UnknownField", [] { return replaced("{\"format\":1,", "{\"format\":1,\"signature\":\"\","); },
                "record has an unknown field"},
        Refusal{"NoRandom", [] { return replaced(",\"random\":4294967295", ""); }, "missing field: random"},
        Refusal{"FormatTwo", [] { return replaced("\"format\":1", "\"format\":2"); }, "format: not 1"},
        Refusal{"FormatWithFraction", [] { return replaced("\"format\":1", "\"format\":1.0"); }, "format: not 1"},
        Refusal{"ProgramWithoutVersion", [] { return replaced(",\"version\":\"1.0\"", ""); },
                "program: not an object of name and version"},
        Refusal{"ProgramVersionNumber", [] { return replaced("\"version\":\"1.0\"", "\"version\":1.0"); },
                "program: name or version not a short text"},
        Refusal{"GameInBraces", [] { return replaced("\"0f8fad5b-d9cb-469f-a165-70867728950e\"", "\"{0f8fad5b-d9cb-469f-a165-70867728950e}\""); },
                "game: not a UUID"},
        Refusal{"GameUpperCase", [] { return replaced("0f8fad5b-d9cb", "0F8FAD5B-D9CB"); }, "game: not a UUID"},
        Refusal{"GameNull", [] { return replaced("0f8fad5b-d9cb-469f-a165-70867728950e", "00000000-0000-0000-0000-000000000000"); },
                "game: not a UUID"},
        Refusal{"FinishedMonth13", [] { return replaced("2026-12-15T", "2026-13-15T"); }, "finished: not a time stamp"},
        Refusal{"FinishedInUtcForm", [] { return replaced("2026-12-15T09:12:44+01:00", "2026-12-15T08:12:44Z"); },
                "finished: not a time stamp"},
        Refusal{"ThreeLevels", [] { return replaced("\"levels\":1", "\"levels\":3"); }, "levels: not 1 or 2"},
        Refusal{"TotalBeyond32Bits", [] { return replaced("\"total\":-7", "\"total\":2147483648"); },
                "total: not a 32-bit integer"},
        Refusal{"TotalAsText", [] { return replaced("\"total\":-7", "\"total\":\"-7\""); }, "total: not a 32-bit integer"},
        Refusal{"ThirteenStages", [] { return replaced("1011]", "1011,1012]"); }, "stages: not 12 times per level"},
        Refusal{"TwelveStagesOfTwoLevels", [] { return replaced("\"levels\":1", "\"levels\":2"); },
                "stages: not 12 times per level"},
        Refusal{"NegativeStage", [] { return replaced("1005,", "-1005,"); }, "stages: not a time in ms"},
        Refusal{"StageWithExponent", [] { return replaced("1005,", "1.005e3,"); }, "stages: not a time in ms"},
        Refusal{"ClicksNotAList", [] { return replaced("\"clicks\":[[1,1,0,5,1,3,-2],[1,1,250,0,0,null,null]]", "\"clicks\":{}"); },
                "clicks: not a list"},
        Refusal{"TooManyClicks", [] { return manyClicks(TGameReport::MaxClicks + 1); }, "clicks: too many"},
        Refusal{"ClickOfSixFields", [] { return withClick("[1,1,250,0,0,null]"); }, "clicks: not a click row"},
        Refusal{"ClickOfEightFields", [] { return withClick("[1,1,250,0,0,null,null,0]"); }, "clicks: not a click row"},
        Refusal{"ClickInLevelTwoOfOneLevel", [] { return withClick("[2,1,250,0,0,null,null]"); },
                "clicks: level or stage out of range"},
        Refusal{"ClickInStage13", [] { return withClick("[1,13,250,0,0,null,null]"); }, "clicks: level or stage out of range"},
        Refusal{"ClickBeforeStart", [] { return withClick("[1,1,-1,0,0,null,null]"); }, "clicks: ms out of range"},
        Refusal{"ClickOnSquare6", [] { return withClick("[1,1,250,6,0,1,1]"); }, "clicks: square out of range"},
        Refusal{"HitAsTrue", [] { return withClick("[1,1,250,5,true,1,1]"); }, "clicks: hit not 0 or 1"},
        Refusal{"HitOnThePlayfield", [] { return withClick("[1,1,250,0,1,null,null]"); }, "clicks: hit on the playfield"},
        Refusal{"PlayfieldWithOffsets", [] { return withClick("[1,1,250,0,0,4,4]"); }, "clicks: offsets do not fit the square"},
        Refusal{"SquareWithoutOffsets", [] { return withClick("[1,1,250,3,0,null,null]"); },
                "clicks: offsets do not fit the square"},
        Refusal{"OffsetFarOutside", [] { return withClick("[1,1,250,3,0,1001,0]"); }, "clicks: offsets do not fit the square"},
        Refusal{"EmptyNickname", [] { return replaced("\"ann \\\"p\\\"\\\\\"", "\"\""); }, "nickname: not a short text"},
        Refusal{"NicknameWithLineBreak", [] { return replaced("ann", "ann\\r\\nBcc: x"); }, "nickname: not a short text"},
        Refusal{"NicknameWithLineSeparator", [] { return replaced("ann", "ann\\u2028"); }, "nickname: not a short text"},
        Refusal{"LongNickname", [] { return replaced("ann", QByteArray(257, 'n')); }, "nickname: not a short text"},
        Refusal{"NegativeRandom", [] { return replaced("\"random\":4294967295", "\"random\":-1"); }, "random: not a 32-bit state"},
        Refusal{"RandomBeyond32Bits", [] { return replaced("\"random\":4294967295", "\"random\":4294967296"); },
                "random: not a 32-bit state"},
        Refusal{"KeyOf31Bytes", [] { return replaced("AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=", "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ=="); },
                "key: not a base64 key of 32 bytes"},
        Refusal{"KeyWithoutPadding", [] { return replaced("AQE=\"", "AQE\""); }, "key: not a base64 key of 32 bytes"},
        Refusal{"KeyUrlAlphabet", [] { return replaced("AQEBAQEB", "AQEBAQ-_"); }, "key: not a base64 key of 32 bytes"},
        Refusal{"KeyNotCanonical", [] { return replaced("AQE=\"", "AQF=\""); }, "key: not a base64 key of 32 bytes"}),
    [](const auto &info) { return info.param.name; });

TEST(GameReportJson, TakesTheMostClicksItAllows)
{
    const TFileValue<TGameReport> read = TGameReport::FromJson(manyClicks(TGameReport::MaxClicks));
    EXPECT_TRUE(read.Ok()) << read.Message().toStdString();
}
}
