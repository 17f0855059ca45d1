// The install's key is its player's identity in the league: a key that is not the one seen
// before, or a key file gone, is told once at start-up with what it means; a key file of
// another user is refused with a box that names it. The public half seen last is kept in
// "Tazmo.pub", whole or not at all.
#include "GameKey.h"
#include "QtPrinters.h"
#include "ScriptedBoxes.h"
#include "Startup.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Ends both notices below, the changed key's and the missing key's; its leading line break sets it
// apart from the sentence before it.
const QString LeagueMeaning =
    "\r\nThe league knows a player by the key that first sent their nickname: scores you send under a nickname "
    "sent with the old key are refused as held by another player, until you put the old key file back or send "
    "under a new nickname.";

// Each test gets a folder and a box log of its own. MakeKey puts a key into the folder, Start
// plays one program start on it, and Known against KnownText shows what that start left in
// "Tazmo.pub".
class KeyIdentity : public ::testing::Test {
protected:
    QString KeyFile() const { return folder.File("Tazmo.key"); }
    QByteArray MakeKey() const
    {
        // LoadOrCreate would load a key file that is there, so it goes first: each call then
        // yields a new key.
        QFile::remove(KeyFile());
        const TFileValue<TGameKey> key = TGameKey::LoadOrCreate(KeyFile());
        EXPECT_TRUE(key.Ok()) << key.Message().toStdString();
        // A failed EXPECT does not leave the function, so a failed result must not be dereferenced
        // here.
        return key.Ok() ? key->PublicKey() : QByteArray();
    }
    // The boxes one start shows.
    QStringList Start()
    {
        // The log grows over the whole test; its size now marks where this start's boxes begin.
        const size_t before = boxes.Log.size();
        // The key notices run only if the first call returns true, which it does not when the
        // folder cannot be made.
        if (ShowStartupProblems(folder.Path()))
            ShowKeyNotices(folder.Path());
        QStringList shown;
        for (size_t i = before; i < boxes.Log.size(); ++i)
            shown << boxes.Log[i].text;
        return shown;
    }
    QByteArray Known() const { return folder.Read("Tazmo.pub"); }
    static QByteArray KnownText(const QByteArray &key)
    {
        // Compared byte for byte, line ends included. The 32 bytes of a key become 44 base64
        // characters.
        return "TAZMO-ED25519-PUBLIC-KEY 1\r\npublic: " + key.toBase64() + "\r\n";
    }

    TempDir folder;
    ScriptedBoxes boxes;
};

TEST_F(KeyIdentity, TheFirstKeyIsRememberedAndAnotherToldOnce)
{
    EXPECT_EQ(Start(), QStringList()) << "no key yet: nothing to say";
    // With nothing remembered here, the next key found counts as the first one, not as a change.
    EXPECT_FALSE(folder.Exists("Tazmo.pub"));

    const QByteArray first = MakeKey();
    EXPECT_EQ(Start(), QStringList());
    EXPECT_EQ(Known(), KnownText(first));
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(folder.File("Tazmo.pub")).constData(), &info), 0);
    // The mask drops the file type: 0100600 of a regular file becomes 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Start(), QStringList()) << "the same key again";

    // A key file copied in from elsewhere.
    const QByteArray second = MakeKey();
    // MakeKey removed the first key file, but no start ran in between, so this start sees a
    // changed key and not a missing one.
    EXPECT_EQ(Start(), QStringList({"Your key file " + KeyFile() +
                                    " holds another key than before: the scores you send from now on are signed "
                                    "with it." + LeagueMeaning}));
    EXPECT_EQ(Known(), KnownText(second));
    EXPECT_EQ(Start(), QStringList()) << "told once";

    // The key file lost: told before a new one is made and used.
    ASSERT_TRUE(QFile::remove(KeyFile()));
    EXPECT_EQ(Start(), QStringList({"Your key file " + KeyFile() +
                                    " is gone: the next score you send is signed with a new key." + LeagueMeaning}));
    // The file is still missing here, so the notice is held back because it was given, not because
    // the key returned.
    EXPECT_EQ(Start(), QStringList()) << "told once";
    const QByteArray third = MakeKey();
    EXPECT_EQ(Start(), QStringList()) << "the new key was announced when the old one was found gone";
    EXPECT_EQ(Known(), KnownText(third));
}

struct BadKnownFile {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    std::function<void(const TempDir &)> make;
    const char *message;  // %1 the file
};

class KeyIdentityBadKnownFile : public KeyIdentity, public ::testing::WithParamInterface<BadKnownFile> {};

// A "Tazmo.pub" that cannot be read is told and left as it is: the key is used all the same.
TEST_P(KeyIdentityBadKnownFile, IsToldAndLeftAsItIs)
{
    // No start runs before make, so the name "Tazmo.pub" is still free for the folder, pipe or
    // link.
    MakeKey();
    GetParam().make(folder);
    const QString file = folder.File("Tazmo.pub");
    const QFileInfo before(file);
    // isFile follows links, hence the second check. Only a regular file is read: opening a pipe
    // that has no writer would block.
    const QByteArray bytes = before.isFile() && !before.isSymLink() ? folder.Read("Tazmo.pub") : QByteArray();
    const QStringList shown = Start();
    EXPECT_EQ(shown, QStringList(QString::fromLatin1(GetParam().message).arg(file)));
    const QFileInfo after(file);
    EXPECT_EQ(after.isSymLink(), before.isSymLink());
    EXPECT_EQ(after.isFile(), before.isFile());
    if (before.isFile() && !before.isSymLink()) {
        EXPECT_EQ(folder.Read("Tazmo.pub"), bytes);
    }
    EXPECT_EQ(Start(), shown) << "told again at the next start, while it stays";
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeyIdentityBadKnownFile,
    testing::Values(
        BadKnownFile{"Damaged", [](const TempDir &d) { d.Write("Tazmo.pub", "TAZMO-ED25519-PUBLIC-KEY 1\r\npublic: xyz\r\n"); },
                     "%1 is damaged, so a change of your key file cannot be told. Move it away to start it afresh "
                     "with the key you have."},
        BadKnownFile{"Foreign", [](const TempDir &d) { d.Write("Tazmo.pub", "my notes\r\n"); },
                     "%1 is damaged, so a change of your key file cannot be told. Move it away to start it afresh "
                     "with the key you have."},
        BadKnownFile{"Folder", [](const TempDir &d) { ASSERT_TRUE(QDir(d.Path()).mkdir("Tazmo.pub")); },
                     "Cannot read %1: it is a folder, not a file. A change of your key file cannot be told."},
        BadKnownFile{"NamedPipe", [](const TempDir &d) {
                         ASSERT_EQ(::mkfifo(QFile::encodeName(d.File("Tazmo.pub")).constData(), 0600), 0);
                     }, "Cannot read %1: it is a named pipe, not a file. A change of your key file cannot be told."},
        BadKnownFile{"Link", [](const TempDir &d) {
                         // The target exists, so the link is refused for being a link and not for
                         // leading nowhere.
                         d.Write("elsewhere", "x");
                         ASSERT_TRUE(QFile::link(d.File("elsewhere"), d.File("Tazmo.pub")));
                     }, "Cannot read %1: it is a symbolic link, not a file. A change of your key file cannot be told."}),
    [](const auto &info) { return info.param.name; });

TEST_F(KeyIdentity, AKeyFileOfAnotherUserIsRefusedInABoxNamingIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const struct passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const QByteArray first = MakeKey();
    // This start records the first key, which the last check needs.
    EXPECT_EQ(Start(), QStringList());
    // Only the owner changes, not the key, so the single box expected next can come from the
    // ownership alone.
    ASSERT_EQ(::chown(QFile::encodeName(KeyFile()).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_EQ(Start(), QStringList("The key file " + KeyFile() + " belongs to another user (nobody), so it is not used"));
    EXPECT_EQ(Known(), KnownText(first)) << "nothing learnt from a key not used";
}
}
