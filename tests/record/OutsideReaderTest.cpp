// The record as a reader outside this program sees it: Python's jsonschema against
// docs/game-record.schema.json, PyNaCl (libsodium's own binding) for the signature. One run of
// the reader answers for every case.
#include "GameKey.h"
#include "GameReport.h"

#include "HonestGame.h"
#include "QtPrinters.h"
#include "TempDir.h"

#include <QMap>
#include <QProcess>
#include <gtest/gtest.h>

namespace {
// Debian's interpreter, where python3-jsonschema and python3-nacl live; another python3 may come first on PATH.
const QString Python = QStringLiteral("/usr/bin/python3");

// The text in before must occur in the honest record, because replacing text that is absent
// changes nothing and would leave a valid record under a name that promises a refusal.
struct Invalid {
    const char *name;
    QByteArray before, after;
};

// Records this program refuses to read, as changes of an honest one: the schema must refuse them too.
const Invalid Invalids[] = {
    {"UnknownField", "{\"format\":1,", "{\"format\":1,\"x\":0,"},
    {"NoRandom", ",\"random\":42", ""},
    {"FormatTwo", "\"format\":1", "\"format\":2"},
    {"ProgramField", "\"version\":\"1.0\"", "\"version\":\"1.0\",\"os\":\"x\""},
    {"GameInBraces", "\"game\":\"", "\"game\":\"{"},
    {"FinishedWithoutOffset", "+01:00\"", "\""},
    {"ThreeLevels", "\"levels\":2", "\"levels\":3"},
    {"LevelOneWith24Stages", "\"levels\":2", "\"levels\":1"},
    {"TotalBeyond32Bits", "\"total\":", "\"total\":1000000000"},
    {"NegativeStage", "\"stages\":[", "\"stages\":[-"},
    {"ClickOfSixFields", "[1,1,", "[1,"},
    {"ClickInStage13", "[2,12,", "[2,13,"},
    {"PlayfieldWithOffsets", ",0,0,null,null]", ",0,0,1,null]"},
    {"SquareWithoutOffsets", ",5,1,-2,1]", ",5,1,null,null]"},
    {"HitOnThePlayfield", ",0,0,null,null]", ",0,1,null,null]"},
    {"NicknameWithLineBreak", "\"annp\"", "\"an\\np\""},
    {"EmptyNickname", "\"annp\"", "\"\""},
    {"NicknameOf257", "\"annp\"", "\"" + QByteArray(257, 'n') + "\""},  // one more than the game and the league allow
    {"RandomBeyond32Bits", "\"random\":42", "\"random\":4294967296"},
    {"KeyOf36Bytes", "\"key\":\"", "\"key\":\"AAAA"},
};

// googletest calls SetUpTestSuite before the first test of a suite and TearDownTestSuite after the
// last, so the tests only look answers up. OutsideReaderRefusal inherits both functions and is a
// suite of its own, so the two pointers are filled and cleared once more for it.
class OutsideReader : public testing::Test {
protected:
    // Writes every case's record, runs the reader once, keeps its line for each.
    static void SetUpTestSuite()
    {
        TempDir dir;
        const TFileValue<TGameKey> key = TGameKey::LoadOrCreate(dir.File(QString::fromLatin1(TGameKey::FileName)));
        ASSERT_TRUE(key.Ok()) << key.Message().toStdString();
        TGameReport report = HonestGame({TargetTimes(2), 42});
        // The key has to be in the report before ToJson(), since the signature is made over the
        // finished bytes, key included.
        report.PublicKey = key->PublicKey();
        json = new QByteArray(report.ToJson());
        TGameReport levelOne = HonestGame({TargetTimes(1), 7, 0, false});
        levelOne.PublicKey = key->PublicKey();

        // A name in records is the case's file name and the key of its answer. Only the cases that
        // also appear in signatures get a .sig file.
        QMap<QString, QByteArray> records;
        QMap<QString, QByteArray> signatures;
        records[QStringLiteral("Honest")] = *json;
        signatures[QStringLiteral("Honest")] = key->Sign(*json).toBase64();
        records[QStringLiteral("HonestLevelOne")] = levelOne.ToJson();
        // This signs the result of a second ToJson() call, so the signature fits only if both
        // calls give the same bytes.
        signatures[QStringLiteral("HonestLevelOne")] = key->Sign(levelOne.ToJson()).toBase64();
        // The longest nickname the game and the league allow.
        const QByteArray longest = QByteArray(*json).replace("\"annp\"", "\"" + QByteArray(256, 'n') + "\"");
        records[QStringLiteral("NicknameOf256")] = longest;
        signatures[QStringLiteral("NicknameOf256")] = key->Sign(longest).toBase64();
        // Still a valid record with one byte changed: only the signature can tell.
        QByteArray changed = *json;
        // The text "nickname":" with its quotes and colon is 12 characters long, so the offset
        // lands on the first letter of the name and annp becomes bnnp.
        changed[changed.indexOf("\"nickname\":\"annp\"") + 12] = 'b';
        records[QStringLiteral("OneByteChanged")] = changed;
        signatures[QStringLiteral("OneByteChanged")] = key->Sign(*json).toBase64();
        QByteArray signature = key->Sign(*json);
        // Flipping the lowest bit always gives a different byte and keeps the length, so the
        // signature is still well formed but wrong.
        signature[10] = char(signature[10] ^ 0x01);
        records[QStringLiteral("SignatureChanged")] = *json;
        signatures[QStringLiteral("SignatureChanged")] = signature.toBase64();
        // These cases get no signature, as the schema alone has to turn them down.
        for (const Invalid &c : Invalids)
            records[QString::fromLatin1(c.name)] = QByteArray(*json).replace(c.before, c.after);

        const QString source = qEnvironmentVariable("TAZMO_TEST_SOURCE_DIR");
        ASSERT_FALSE(source.isEmpty()) << "TAZMO_TEST_SOURCE_DIR is not set";
        QStringList args{source + QStringLiteral("/tests/record/read_record.py"),
                         source + QStringLiteral("/docs/game-record.schema.json")};
        // Only the record's path goes on the command line. Its signature lies beside it under the
        // same name with .sig added.
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            dir.Write(it.key(), it.value());
            if (signatures.contains(it.key()))
                dir.Write(it.key() + QStringLiteral(".sig"), signatures[it.key()]);
            args << dir.File(it.key());
        }
        QProcess python;
        python.start(Python, args);
        // The wait also fails when the interpreter cannot be started, and errorString() then gives
        // the reason. The limit is two minutes.
        ASSERT_TRUE(python.waitForFinished(120000)) << python.errorString().toStdString();
        const QString out = QString::fromUtf8(python.readAllStandardOutput());
        ASSERT_EQ(python.exitCode(), 0) << out.toStdString() << python.readAllStandardError().toStdString();
        // The map is made only after a clean exit. An assertion that fails earlier leaves this
        // function at once, and answers stays null.
        answers = new QMap<QString, QString>;
        for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // The line "Honest: schema valid, signature good" has its colon at 6, so the name is
            // the first 6 characters and the answer starts at 8.
            const qsizetype colon = line.indexOf(QStringLiteral(": "));
            answers->insert(line.left(colon), line.mid(colon + 2));
        }
    }
    // Deleting null does nothing, so this also works after a setup that stopped early. Resetting
    // the pointers keeps the next suite from seeing freed memory.
    static void TearDownTestSuite()
    {
        delete answers;
        delete json;
        answers = nullptr;
        json = nullptr;
    }
    // Neither fallback text equals an expected answer, so a missing line or a reader that failed
    // makes the comparison fail and shows which of the two happened.
    static QString answer(const QString &name)
    {
        return answers ? answers->value(name, QStringLiteral("(no answer)")) : QStringLiteral("(reader did not run)");
    }

    static QMap<QString, QString> *answers;
    static QByteArray *json;
};
QMap<QString, QString> *OutsideReader::answers = nullptr;
QByteArray *OutsideReader::json = nullptr;

TEST_F(OutsideReader, FindsTheRecordValidAndItsSignatureGood)
{
    EXPECT_EQ(answer(QStringLiteral("Honest")), QStringLiteral("schema valid, signature good"));
    EXPECT_EQ(answer(QStringLiteral("HonestLevelOne")), QStringLiteral("schema valid, signature good"));
    EXPECT_EQ(answer(QStringLiteral("NicknameOf256")), QStringLiteral("schema valid, signature good"));
    // The same replacement as in the setup, so this program's own parser is tried on the bytes the
    // outside reader accepted.
    const auto longest = TGameReport::FromJson(QByteArray(*json).replace("\"annp\"", "\"" + QByteArray(256, 'n') + "\""));
    ASSERT_TRUE(longest.Ok()) << longest.Message().toStdString();
    EXPECT_EQ(longest->Nickname, QString(256, u'n'));
}

// The two cases come from opposite sides: a changed record under the honest signature, and the
// honest record under a changed signature.
TEST_F(OutsideReader, FindsTheSignatureBadWhenOneByteChanged)
{
    EXPECT_EQ(answer(QStringLiteral("OneByteChanged")), QStringLiteral("schema valid, signature bad"));
    EXPECT_EQ(answer(QStringLiteral("SignatureChanged")), QStringLiteral("schema valid, signature bad"));
}

// OutsideReader already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class OutsideReaderRefusal : public OutsideReader, public testing::WithParamInterface<Invalid> {};

TEST_P(OutsideReaderRefusal, SchemaAndThisProgramBothRefuse)
{
    ASSERT_NE(json, nullptr);
    // Guards the table: if the record's format changes and the text is no longer found, the case
    // fails here with the text it looked for.
    ASSERT_TRUE(json->contains(GetParam().before)) << GetParam().before.toStdString();
    EXPECT_FALSE(TGameReport::FromJson(QByteArray(*json).replace(GetParam().before, GetParam().after)).Ok());
    EXPECT_EQ(answer(QString::fromLatin1(GetParam().name)), QStringLiteral("schema invalid"));
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Records, OutsideReaderRefusal, testing::ValuesIn(Invalids),
                         [](const auto &info) { return info.param.name; });
}
