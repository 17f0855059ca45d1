// The signed record the score mail carries, without the window: which score it goes with, the
// install's key made on the first signed send and kept, and a key file that cannot be used.
#include "HonestGame.h"
#include "KeyFileSupport.h"
#include "QtPrinters.h"
#include "ScoreRecord.h"
#include "TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

namespace {
const QString KeyName = QString::fromLatin1(TGameKey::FileName);

// A record that does not parse is noted as a test failure and comes back as an empty report, so
// the caller goes on comparing instead of reading a value that is not there.
TGameReport readRecord(const QByteArray &json)
{
    const TFileValue<TGameReport> read = TGameReport::FromJson(json);
    EXPECT_TRUE(read.Ok()) << read.Message().toStdString();
    return read.Ok() ? read.Value() : TGameReport();
}

TEST(ScoreRecord, GoesOnlyWithTheScoreOfItsGameSignedWithTheKeyMadeOnTheFirstSend)
{
    TempDir dir;
    TScoreRecord record;
    QString problem;
    EXPECT_TRUE(record.Attachments(dir.Path(), 86503, "annie", problem).isEmpty()) << "no game: the text alone";
    const TGameReport game = HonestGame({TargetTimes(2), 42});
    record.SetGame(game);
    // Total + 1 is the nearest wrong score, so the record goes only when the score equals the
    // game's total exactly.
    EXPECT_TRUE(record.Attachments(dir.Path(), game.Played.Total + 1, "annie", problem).isEmpty())
        << "a record of another game never goes with this score";
    EXPECT_FALSE(dir.Exists(KeyName)) << "no key is made while nothing is signed";

    const QList<TAttachment> sent = record.Attachments(dir.Path(), game.Played.Total, "annie", problem);
    EXPECT_TRUE(problem.isEmpty());
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].FileName, "tazmo-game.json");
    EXPECT_EQ(sent[0].ContentType, "application/json");
    EXPECT_EQ(sent[1].FileName, "tazmo-game.sig");
    EXPECT_EQ(sent[1].ContentType, "application/octet-stream");
    // Octal 0600 lets the owner read and write the key file and gives group and others no access.
    EXPECT_EQ(ModeOf(dir.File(KeyName)), mode_t(0600));

    // Nickname and public key are filled in by Attachments, not by SetGame. The key is new in each
    // folder, so it has to be taken from the record itself; the Verify call below shows that it
    // belongs to the signature.
    TGameReport expected = game;
    expected.Nickname = "annie";
    expected.PublicKey = readRecord(sent[0].Data).PublicKey;
    EXPECT_EQ(readRecord(sent[0].Data), expected);
    EXPECT_EQ(sent[0].Data, expected.ToJson());
    // fromBase64 skips characters outside its alphabet, so encoding the result again and comparing
    // shows that the attachment holds plain Base64 with no line breaks or blanks.
    const QByteArray signature = QByteArray::fromBase64(sent[1].Data);
    EXPECT_EQ(signature.toBase64(), sent[1].Data);
    EXPECT_TRUE(TGameKey::Verify(sent[0].Data, signature, expected.PublicKey));
    QByteArray changed = sent[0].Data;
    // indexOf gives the place of the opening quote and + 1 that of the first letter, so "annie"
    // becomes "Annie". The JSON still parses and keeps its length; only the signature can tell the
    // difference.
    changed[changed.indexOf("\"annie\"") + 1] = 'A';
    EXPECT_FALSE(TGameKey::Verify(changed, signature, expected.PublicKey));

    const QList<QByteArray> secrets = SecretSpellings(dir.Read(KeyName));
    // The fixed count stops the loop below from passing on a short or empty list without having
    // looked for the secret.
    ASSERT_EQ(secrets.size(), 3);
    for (const TAttachment &attachment : sent)
        EXPECT_FALSE(HoldsAny(attachment.Data, secrets)) << attachment.FileName.toStdString();

    // The next send, and the next run, sign with the same key.
    const QByteArray keyFile = dir.Read(KeyName);
    // This object shares no members with the first one, as after a restart, so an equal public key
    // has to come from the key file.
    TScoreRecord nextRun;
    nextRun.SetGame(game);
    for (TScoreRecord *sender : {&record, &nextRun}) {
        const QList<TAttachment> again = sender->Attachments(dir.Path(), game.Played.Total, "annie", problem);
        ASSERT_EQ(again.size(), 2);
        EXPECT_EQ(readRecord(again[0].Data).PublicKey, expected.PublicKey);
    }
    // Compared with == inside EXPECT_TRUE, so a failure prints the message and not the bytes of
    // the key file.
    EXPECT_TRUE(dir.Read(KeyName) == keyFile) << "the key file is never written again";
}

struct UnusableKey {
    // Becomes the end of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char *name;
    std::function<void(const TempDir &)> make;
};

class ScoreRecordUnusableKey : public ::testing::TestWithParam<UnusableKey> {};

TEST_P(ScoreRecordUnusableKey, IsReportedOnceAndTheMailGoesAsTextAlone)
{
    TempDir dir;
    GetParam().make(dir);
    const QFileInfo before(dir.File(KeyName));
    TScoreRecord record;
    const TGameReport game = HonestGame({TargetTimes(1), 7});
    record.SetGame(game);
    QString problem;
    EXPECT_TRUE(record.Attachments(dir.Path(), game.Played.Total, "annie", problem).isEmpty());
    EXPECT_TRUE(problem.startsWith("Your score is sent without its signed game record: ")) << problem.toStdString();
    EXPECT_TRUE(problem.contains(QDir::toNativeSeparators(dir.File(KeyName))) || problem.contains(dir.File(KeyName)))
        << problem.toStdString();
    // problem still holds the first call's text here, so the check for empty also shows that
    // Attachments clears it.
    EXPECT_TRUE(record.Attachments(dir.Path(), game.Played.Total, "annie", problem).isEmpty());
    EXPECT_TRUE(problem.isEmpty()) << "told once a run";
    const QFileInfo after(dir.File(KeyName));
    EXPECT_EQ(after.isDir(), before.isDir());
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.lastModified(), before.lastModified()) << "what could not be read is never written";
}

// The dangling link points at "gone", which is never created: an existence check that follows
// links finds nothing, although the name is taken.
INSTANTIATE_TEST_SUITE_P(
    Keys, ScoreRecordUnusableKey,
    ::testing::Values(UnusableKey{"Damaged", [](const TempDir &d) { d.Write(KeyName, "TAZMO-ED25519-KEY 1\nsecret: x\n"); }},
                      UnusableKey{"Folder", [](const TempDir &d) { QDir().mkpath(d.File(KeyName)); }},
                      UnusableKey{"DanglingLink",
                                  [](const TempDir &d) { QFile::link(d.File("gone"), d.File(KeyName)); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ScoreRecord, AGameJustEndedGetsANewUuidAndKeepsItsRowClicksAndGenerator)
{
    const TGameReport honest = HonestGame({TargetTimes(2), 42});
    const TGameReport first = TScoreRecord::GameOf(honest.Played, honest.Clicks, honest.Random, "Zelvix Tazmo", "1.0");
    const TGameReport second = TScoreRecord::GameOf(honest.Played, honest.Clicks, honest.Random, "Zelvix Tazmo", "1.0");
    EXPECT_FALSE(first.Game.isNull());
    EXPECT_NE(first.Game, second.Game);
    // Only the id, nickname and key are changed in the copy, so each other field compared must
    // have come through GameOf as it was.
    TGameReport expected = honest;
    expected.Game = first.Game;
    expected.Nickname.clear();
    expected.PublicKey.clear();
    EXPECT_EQ(first, expected);

    TempDir dir;
    TScoreRecord record;
    record.SetGame(first);
    QString problem;
    const QList<TAttachment> sent = record.Attachments(dir.Path(), honest.Played.Total, "annie", problem);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(readRecord(sent[0].Data).Game, first.Game);
}

TEST(ScoreRecord, ARecordItsReadersWouldRefuseIsNotSent)
{
    TempDir dir;
    TScoreRecord record;
    const TGameReport game = HonestGame({TargetTimes(1), 7});
    record.SetGame(game);
    QString problem;
    for (const QString &nickname : {QString("an\tnie"), QString(257, u'n'), QString("an\u2028nie")}) {
        EXPECT_TRUE(record.Attachments(dir.Path(), game.Played.Total, nickname, problem).isEmpty())
            << nickname.left(20).toStdString();
        // Unlike an unusable key, a refused nickname gives the caller no text to show.
        EXPECT_TRUE(problem.isEmpty());
    }
    // 257 letters are refused and 256 pass, which fixes the limit. The same record is used again,
    // so the refusals have not used up its game.
    EXPECT_EQ(record.Attachments(dir.Path(), game.Played.Total, QString(256, u'n'), problem).size(), 2);
}
}
