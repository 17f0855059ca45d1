// Whose nickname is it: through the real program, a nickname made to pass for one another key
// holds is refused with its reason, whatever the order of the mails; nicknames are compared in
// their normal form and whole, up to the one length limit.
#include "LeagueFixture.h"
#include "LeagueMails.h"
#include "LeagueProgram.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <optional>

namespace {
using TKind = TTestDatabase::TKind;

class NicknameHolders : public LeagueFixture {
protected:
    void SetUp() override
    {
        LeagueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char *name : {"ann", "bob", "cid"})
            keys.emplace(name, Key(QString::fromLatin1(name)));
    }

    // The mail's file in new/, by which ingest names it.
    QString deliver(const char *who, const QString &nickname)
    {
        TGamePlan plan;
        plan.Nickname = nickname;
        plan.Random = uint32_t(++sent * 7919);
        const TGameKey &key = keys.at(who);
        return Deliver(SignedScoreMail(PlayedGame(plan, key), key));
    }

    TLeagueRun ingest()
    {
        return LeagueProgram::Run({"--database", db->Url(), "ingest", dir.Path() + "Maildir"});
    }

    std::map<std::string, TGameKey> keys;
    int sent = 0;
};

TEST_P(NicknameHolders, LookAlikesOfAnotherKeysNicknameAreRefused)
{
    const QString annp = deliver("ann", "annp");
    const QString zoe = deliver("bob", QStringLiteral("Zoe\u0308"));  // ë as e and a combining diaeresis
    const QString longOne = deliver("bob", QString(255, u'w') + u'b');
    TLeagueRun first = ingest();
    ASSERT_EQ(first.Exit, 0) << first.Err.toStdString();
    EXPECT_EQ(first.LineOf(annp), "counted");
    EXPECT_EQ(first.LineOf(zoe), "counted");
    EXPECT_EQ(first.LineOf(longOne), "counted");

    const std::vector<std::pair<QString, QString>> expected = {
        {deliver("bob", "annp "), "refused: nickname not accepted: a blank at its start or end"},
        {deliver("bob", QStringLiteral("\u202Epnna")), "refused: nickname not accepted: an invisible or direction-changing character (U+202E)"},
        {deliver("bob", QStringLiteral("\u0430nnp")), "refused: nickname looks like \"annp\", held by another player"},
        {deliver("bob", QStringLiteral("an\u200Bnp")), "refused: nickname not accepted: an invisible or direction-changing character (U+200B)"},
        {deliver("cid", QStringLiteral("\uFF41\uFF4E\uFF4E\uFF50")), "refused: nickname looks like \"annp\", held by another player"},
        {deliver("cid", QStringLiteral("Zo\u00EB")), "refused: nickname held by another player"},  // the same nickname
        // One look-alike claimed in this very batch by one key blocks it for the next.
        {deliver("bob", QStringLiteral("b\u043Eb")), "counted"},
        {deliver("cid", QStringLiteral("bob")), "refused: nickname looks like \"b\u043Eb\", held by another player"},
        // Its own key may use a look-alike of its nickname.
        {deliver("ann", QStringLiteral("\u0430nnp")), "counted"},
        // Nicknames of 256 characters are whole: the first 255 shared, the last one differs.
        {deliver("cid", QString(255, u'w') + u'c'), "counted"},
        {deliver("cid", QString(257, u'w')), "refused: the record cannot be read: nickname: not a short text"},
        {deliver("cid", QStringLiteral("Åsa 東京")), "counted"},
    };
    const TLeagueRun second = ingest();
    ASSERT_EQ(second.Exit, 0) << second.Err.toStdString();
    for (const auto &[file, outcome] : expected)
        EXPECT_EQ(second.LineOf(file), outcome) << file.toStdString() << "\n" << second.Out.toStdString();

    ASSERT_EQ(LeagueProgram::Run({"--database", db->Url(), "publish", dir.Path() + "site"}).Exit, 0);
    QStringList nicknames;
    for (const auto &entry : QJsonDocument::fromJson(dir.Read("site/league.json"))["top"].toArray())
        nicknames += entry.toObject()["nickname"].toString();
    nicknames.sort();
    QStringList want{"annp", QStringLiteral("\u0430nnp"), QStringLiteral("b\u043Eb"), QStringLiteral("Zo\u00EB"),
                     QString(255, u'w') + u'b', QString(255, u'w') + u'c', QStringLiteral("Åsa 東京")};
    want.sort();
    EXPECT_EQ(nicknames, want);
}

INSTANTIATE_TEST_SUITE_P(Databases, NicknameHolders, ::testing::Values(TKind::Sqlite, TKind::Postgresql),
                         [](const auto &info) { return std::string(info.param == TKind::Sqlite ? "SQLite" : "PostgreSQL"); });
}
