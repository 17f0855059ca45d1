// The install's key file: made private, kept and reused, never replaced; a damaged or unreadable
// one refused with a reason that never quotes it. Bytes of key files are compared with
// EXPECT_TRUE, so that a failure never prints a secret.
#include "GameKey.h"

#include "QtPrinters.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <latch>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString KeyName = QString::fromLatin1(TGameKey::FileName);

mode_t modeOf(const QString &fileName)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(fileName).constData(), &st), 0);
    return st.st_mode & 07777;
}

// The base64 secret line of a key file, and its seed.
QByteArray secretText(const QByteArray &file)
{
    const QList<QByteArray> lines = file.split('\n');
    EXPECT_GE(lines.size(), 2);
    return lines.size() >= 2 ? lines[1].mid(8) : QByteArray();
}

// Whether any 8 characters in a row of the secret, in any of its spellings, stand in text.
bool quotesSecret(const QString &text, const QByteArray &secretBase64)
{
    const QByteArray seed = QByteArray::fromBase64(secretBase64);
    for (const QByteArray &spelling : {secretBase64, seed.toHex(), seed.toBase64(QByteArray::Base64UrlEncoding)})
        for (qsizetype i = 0; i + 8 <= spelling.size(); ++i)
            if (text.contains(QString::fromLatin1(spelling.mid(i, 8))))
                return true;
    return false;
}

TEST(GameKeyFile, IsMadePrivateOnceAndThenReused)
{
    TempDir dir;
    const QString fileName = dir.File(KeyName);
    const TFileValue<TGameKey> made = TGameKey::LoadOrCreate(fileName);
    ASSERT_TRUE(made.Ok()) << made.Message().toStdString();
    EXPECT_TRUE(made.Message().isEmpty());
    EXPECT_EQ(modeOf(fileName), mode_t(0600));
    EXPECT_EQ(made->PublicKey().size(), 32);
    // No leftover of the atomic write beside it.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{KeyName});

    const QByteArray bytes = dir.Read(KeyName);
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "TAZMO-ED25519-KEY 1");
    EXPECT_TRUE(lines[1].startsWith("secret: "));
    EXPECT_EQ(QByteArray::fromBase64(lines[1].mid(8)).size(), 32);
    EXPECT_EQ(lines[2], "public: " + made->PublicKey().toBase64());
    EXPECT_EQ(lines[3], "");

    const TFileValue<TGameKey> again = TGameKey::LoadOrCreate(fileName);
    ASSERT_TRUE(again.Ok()) << again.Message().toStdString();
    EXPECT_EQ(again->PublicKey(), made->PublicKey());
    EXPECT_TRUE(dir.Read(KeyName) == bytes);
    // The key read back signs as the key made: one identity.
    const QByteArray message = "86503 by : annp";
    EXPECT_TRUE(TGameKey::Verify(message, again->Sign(message), made->PublicKey()));
    EXPECT_EQ(again->Sign(message), made->Sign(message));
}

// Copies of the program that find no key at one moment all make one: the file must end up
// holding the key that every one of them then signs with. Threads stand in for the copies
// here (the whole program is raced in ExportCommandTest); each round starts them together.
TEST(GameKeyFile, CopiesMakingItAtOnceAllGetTheOneKeyOnDisk)
{
    constexpr int Copies = 12;
    constexpr int Rounds = 40;
    for (int round = 0; round < Rounds; ++round) {
        TempDir dir;
        const QString fileName = dir.File(KeyName);
        std::vector<QByteArray> keys(Copies);
        std::vector<QString> errors(Copies);
        std::latch start(Copies);
        std::vector<std::thread> copies;
        for (int c = 0; c < Copies; ++c)
            copies.emplace_back([&, c] {
                start.arrive_and_wait();
                const TFileValue<TGameKey> key = TGameKey::LoadOrCreate(fileName);
                if (key.Ok())
                    keys[size_t(c)] = key->PublicKey();
                else
                    errors[size_t(c)] = key.Message();
            });
        for (std::thread &copy : copies)
            copy.join();
        const auto onDisk = TGameKey::LoadOrCreate(fileName);
        ASSERT_TRUE(onDisk.Ok()) << onDisk.Message().toStdString();
        for (int c = 0; c < Copies; ++c) {
            ASSERT_TRUE(errors[size_t(c)].isEmpty()) << errors[size_t(c)].toStdString();
            ASSERT_EQ(keys[size_t(c)], onDisk->PublicKey()) << "round " << round << ", copy " << c;
        }
        EXPECT_EQ(modeOf(fileName), mode_t(0600));
        // The losers' files are gone: nothing holds a second secret.
        ASSERT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{KeyName});
    }
}

TEST(GameKeyFile, TwoInstallsHaveTwoKeys)
{
    TempDir one, two;
    const auto a = TGameKey::LoadOrCreate(one.File(KeyName));
    const auto b = TGameKey::LoadOrCreate(two.File(KeyName));
    ASSERT_TRUE(a.Ok() && b.Ok());
    EXPECT_NE(a->PublicKey(), b->PublicKey());
    EXPECT_FALSE(TGameKey::Verify("x", a->Sign("x"), b->PublicKey()));
}

TEST(GameKeyFile, AKeyFileFromElsewhereIsTakenAsItIs)
{
    TempDir other, dir;
    const auto theirs = TGameKey::LoadOrCreate(other.File(KeyName));
    ASSERT_TRUE(theirs.Ok());
    const QByteArray bytes = other.Read(KeyName);
    // Written by hand, with CR LF line ends and the usual mode of a copied file.
    QByteArray crlf = bytes;
    crlf.replace("\n", "\r\n");
    dir.Write(KeyName, crlf);
    const auto read = TGameKey::LoadOrCreate(dir.File(KeyName));
    ASSERT_TRUE(read.Ok()) << read.Message().toStdString();
    EXPECT_EQ(read->PublicKey(), theirs->PublicKey());
    EXPECT_TRUE(dir.Read(KeyName) == crlf);
}

TEST(GameKeyFile, AFolderThatCannotTakeItGivesAReasonAndNoKey)
{
    TempDir dir;
    const QString fileName = dir.Path() + QStringLiteral("no such folder/") + KeyName;
    const TFileValue<TGameKey> key = TGameKey::LoadOrCreate(fileName);
    EXPECT_FALSE(key.Ok());
    EXPECT_EQ(key.File(), fileName);
    EXPECT_EQ(key.Message(), QStringLiteral("Cannot create the key file ") + fileName + ": " + key.Reason());
    EXPECT_FALSE(key.Reason().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fileName));
}

struct Damage {
    const char *name;
    // Makes the damaged key file from a good one's bytes (or a thing that is no file).
    std::function<void(const TempDir &dir, const QByteArray &good)> make;
    const char *reason;
};

class DamagedKeyFile : public testing::TestWithParam<Damage> {};

QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = bytes[at] == 'A' ? 'B' : 'A';
    return bytes;
}

TEST_P(DamagedKeyFile, IsRefusedWithAReasonAndLeftAsItIs)
{
    TempDir source, dir;
    ASSERT_TRUE(TGameKey::LoadOrCreate(source.File(KeyName)).Ok());
    const QByteArray good = source.Read(KeyName);
    GetParam().make(dir, good);
    const QString fileName = dir.File(KeyName);
    const QFileInfo before(fileName);
    const QByteArray bytesBefore = before.isFile() ? dir.Read(KeyName) : QByteArray();

    const TFileValue<TGameKey> refused = TGameKey::LoadOrCreate(fileName);
    EXPECT_FALSE(refused.Ok());
    EXPECT_EQ(refused.File(), fileName);
    EXPECT_EQ(refused.Message(), QString::fromLatin1(GetParam().reason).arg(fileName));
    EXPECT_FALSE(quotesSecret(refused.Message(), secretText(good)));
    EXPECT_FALSE(quotesSecret(refused.Reason(), secretText(good)));

    const QFileInfo after(fileName);
    EXPECT_EQ(after.isFile(), before.isFile());
    EXPECT_EQ(after.isSymLink(), before.isSymLink());
    if (before.isFile()) {
        EXPECT_TRUE(dir.Read(KeyName) == bytesBefore);
    }
    // Asked again, the same answer: nothing was made meanwhile.
    const TFileValue<TGameKey> second = TGameKey::LoadOrCreate(fileName);
    EXPECT_FALSE(second.Ok());
    EXPECT_EQ(second.Message(), refused.Message());
}

const char *const Damaged = "The key file %1 is damaged";

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedKeyFile,
    testing::Values(
        Damage{"Empty", [](const TempDir &d, const QByteArray &) { d.Write(KeyName, ""); }, Damaged},
        Damage{"CutShort", [](const TempDir &d, const QByteArray &g) { d.Write(KeyName, g.first(40)); }, Damaged},
        Damage{"NoLastLineEnd", [](const TempDir &d, const QByteArray &g) { d.Write(KeyName, g.chopped(1)); }, Damaged},
        Damage{"LineAdded", [](const TempDir &d, const QByteArray &g) { d.Write(KeyName, g + "comment\n"); }, Damaged},
        Damage{"OtherHeader", [](const TempDir &d, const QByteArray &g) { d.Write(KeyName, "TAZMO-ED25519-KEY 2" + g.mid(19)); },
               Damaged},
        // A changed secret still decodes: only the public line gives it away.
        Damage{"SecretByteChanged", [](const TempDir &d, const QByteArray &g) { d.Write(KeyName, flipped(g, 20 + 8 + 5)); },
               Damaged},
        Damage{"PublicByteChanged", [](const TempDir &d, const QByteArray &g) { d.Write(KeyName, flipped(g, g.size() - 10)); },
               Damaged},
        Damage{"SecretNotBase64", [](const TempDir &d, const QByteArray &g) {
                   QByteArray bad = g;
                   bad[20 + 8 + 3] = '*';
                   d.Write(KeyName, bad);
               }, Damaged},
        Damage{"Huge", [](const TempDir &d, const QByteArray &g) { d.Write(KeyName, g + QByteArray(1 << 20, 'A')); }, Damaged},
        Damage{"Folder", [](const TempDir &d, const QByteArray &) { QDir(d.Path()).mkdir(KeyName); },
               "The key file %1 is not a regular file"},
        Damage{"DanglingLink", [](const TempDir &d, const QByteArray &) { QFile::link(d.File("gone"), d.File(KeyName)); },
               "The key file %1 is not a regular file"},
        // Opening a pipe would wait for a writer for good.
        Damage{"NamedPipe", [](const TempDir &d, const QByteArray &) {
                   ASSERT_EQ(::mkfifo(QFile::encodeName(d.File(KeyName)).constData(), 0600), 0);
               }, "The key file %1 is not a regular file"},
        // Not followed even to a good key: the key is the install's own file.
        Damage{"LinkToAGoodKey", [](const TempDir &d, const QByteArray &g) {
                   d.Write("elsewhere.key", g);
                   QFile::link(d.File("elsewhere.key"), d.File(KeyName));
               }, "The key file %1 is not a regular file"}),
    [](const auto &info) { return info.param.name; });

TEST(GameKeyFile, AnUnreadableFileIsReportedNotReplaced)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    TempDir dir;
    ASSERT_TRUE(TGameKey::LoadOrCreate(dir.File(KeyName)).Ok());
    const QByteArray good = dir.Read(KeyName);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.File(KeyName)).constData(), 0), 0);
    const TFileValue<TGameKey> key = TGameKey::LoadOrCreate(dir.File(KeyName));
    EXPECT_FALSE(key.Ok());
    EXPECT_TRUE(key.Message().startsWith(QStringLiteral("Cannot read the key file ") + dir.File(KeyName) + ": "))
        << key.Message().toStdString();
    ::chmod(QFile::encodeName(dir.File(KeyName)).constData(), 0600);
    EXPECT_TRUE(dir.Read(KeyName) == good);
}

TEST(GameKeyFile, OneOpenToOthersIsMadePrivateAndUsed)
{
    TempDir dir;
    const auto made = TGameKey::LoadOrCreate(dir.File(KeyName));
    ASSERT_TRUE(made.Ok());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.File(KeyName)).constData(), 0644), 0);
    const auto read = TGameKey::LoadOrCreate(dir.File(KeyName));
    ASSERT_TRUE(read.Ok()) << read.Message().toStdString();
    EXPECT_EQ(read->PublicKey(), made->PublicKey());
    EXPECT_EQ(modeOf(dir.File(KeyName)), mode_t(0600));
}

// Whoever owns the key file could have put their own key there: it is not used, and not
// replaced either.
TEST(GameKeyFile, OneOfAnotherUserIsRefusedWithItsOwnerAndKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const struct passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempDir dir;
    ASSERT_TRUE(TGameKey::LoadOrCreate(dir.File(KeyName)).Ok());
    const QByteArray good = dir.Read(KeyName);
    ASSERT_EQ(::chown(QFile::encodeName(dir.File(KeyName)).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    for (const auto &use : {&TGameKey::Load, &TGameKey::LoadOrCreate}) {
        const TFileValue<TGameKey> key = use(dir.File(KeyName));
        EXPECT_FALSE(key.Ok());
        EXPECT_EQ(key.Message(), "The key file " + dir.File(KeyName) + " belongs to another user (nobody), so it is not used");
    }
    EXPECT_TRUE(dir.Read(KeyName) == good);
    EXPECT_EQ(modeOf(dir.File(KeyName)), mode_t(0600));
}

struct Tamper {
    const char *name;
    std::function<void(QByteArray &message, QByteArray &signature, QByteArray &key)> change;
};

class GameKeySignature : public testing::TestWithParam<Tamper> {};

TEST_P(GameKeySignature, FailsWhenAnythingChanged)
{
    TempDir dir;
    const auto key = TGameKey::LoadOrCreate(dir.File(KeyName));
    ASSERT_TRUE(key.Ok());
    QByteArray message = "{\"format\":1,\"total\":86503}";
    QByteArray signature = key->Sign(message);
    QByteArray publicKey = key->PublicKey();
    ASSERT_EQ(signature.size(), 64);
    ASSERT_TRUE(TGameKey::Verify(message, signature, publicKey));
    GetParam().change(message, signature, publicKey);
    EXPECT_FALSE(TGameKey::Verify(message, signature, publicKey));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, GameKeySignature,
    testing::Values(Tamper{"MessageByte", [](QByteArray &m, QByteArray &, QByteArray &) { m[20] = char(m[20] ^ 1); }},
                    Tamper{"MessageLonger", [](QByteArray &m, QByteArray &, QByteArray &) { m += ' '; }},
                    Tamper{"SignatureByte", [](QByteArray &, QByteArray &s, QByteArray &) { s[63] = char(s[63] ^ 0x80); }},
                    Tamper{"SignatureCut", [](QByteArray &, QByteArray &s, QByteArray &) { s.chop(1); }},
                    Tamper{"KeyByte", [](QByteArray &, QByteArray &, QByteArray &k) { k[0] = char(k[0] ^ 1); }},
                    Tamper{"KeyCut", [](QByteArray &, QByteArray &, QByteArray &k) { k.chop(1); }},
                    Tamper{"NoSignature", [](QByteArray &, QByteArray &s, QByteArray &) { s.clear(); }}),
    [](const auto &info) { return info.param.name; });
}
