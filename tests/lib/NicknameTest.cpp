// The nickname rule: what passes for another nickname on a page is refused, or looks like it
// by its skeleton; ordinary names of every script pass and look like themselves only.
#include "Nickname.h"

#include <gtest/gtest.h>

namespace {
struct LookAlike {
    const char *Name;
    QString Nickname;
    bool Refused;  // by the rule itself; else it must look like "annp" by its skeleton
};

class NicknameLookAlikes : public ::testing::TestWithParam<LookAlike> {};

TEST_P(NicknameLookAlikes, RefusedOrConfusableWithTheHeldOne)
{
    const LookAlike &c = GetParam();
    EXPECT_EQ(NicknameProblem(c.Nickname).has_value(), c.Refused) << NicknameProblem(c.Nickname).value_or("").toStdString();
    if (!c.Refused) {
        EXPECT_EQ(NicknameSkeleton(c.Nickname), NicknameSkeleton(QStringLiteral("annp")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NicknameLookAlikes,
    ::testing::Values(LookAlike{"TrailingBlank", QStringLiteral("annp "), true},
                      LookAlike{"LeadingNoBreakSpace", QStringLiteral("\u00A0annp"), true},
                      LookAlike{"RightToLeftOverride", QStringLiteral("\u202Epnna"), true},
                      LookAlike{"RightToLeftIsolate", QStringLiteral("\u2067pnna\u2069"), true},
                      LookAlike{"CyrillicA", QStringLiteral("\u0430nnp"), false},
                      LookAlike{"ZeroWidthSpaceInside", QStringLiteral("an\u200Bnp"), true},
                      LookAlike{"ZeroWidthJoinerInside", QStringLiteral("ann\u200Dp"), true},
                      LookAlike{"SoftHyphen", QStringLiteral("ann\u00ADp"), true},
                      LookAlike{"HangulFiller", QStringLiteral("annp\u3164"), true},
                      LookAlike{"VariationSelector", QStringLiteral("annp\uFE0F"), true},
                      LookAlike{"CompatibilityForms", QStringLiteral("ᵃnnp"), false},
                      LookAlike{"FullwidthLetters", QStringLiteral("\uFF41\uFF4E\uFF4E\uFF50"), false},
                      LookAlike{"GreekAndCyrillicMix", QStringLiteral("\u0430\u0578\u0578\u0440"), false}),
    [](const auto &info) { return std::string(info.param.Name); });

struct Ordinary {
    const char *Name;
    QString Nickname;
};

class NicknameOrdinary : public ::testing::TestWithParam<Ordinary> {};

TEST_P(NicknameOrdinary, PassesAndLooksLikeNoOtherOfTheTable)
{
    EXPECT_EQ(NicknameProblem(GetParam().Nickname), std::nullopt);
    // One blank inside a name is a name.
    EXPECT_NE(NicknameSkeleton(GetParam().Nickname), NicknameSkeleton(QStringLiteral("annp")));
}

INSTANTIATE_TEST_SUITE_P(Table, NicknameOrdinary,
                         ::testing::Values(Ordinary{"Latin", QStringLiteral("Ann P")}, Ordinary{"Accented", QStringLiteral("Zoë Åsa-Lüdke")},
                                           Ordinary{"Cyrillic", QStringLiteral("Анна")}, Ordinary{"Greek", QStringLiteral("Ζωή")},
                                           Ordinary{"Japanese", QStringLiteral("東京の猫")}, Ordinary{"Arabic", QStringLiteral("نور")},
                                           Ordinary{"Hebrew", QStringLiteral("שרה")}, Ordinary{"Devanagari", QStringLiteral("अनु")},
                                           Ordinary{"Emoji", QStringLiteral("ann 🐢")}, Ordinary{"Dash", QStringLiteral("-")},
                                           Ordinary{"Signs", QStringLiteral("<b>&'x'")}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(NicknameForm, NormalFormLengthAndBlanks)
{
    // A decomposed ë is the precomposed one: the same nickname, not a look-alike.
    EXPECT_EQ(NormalNickname(QStringLiteral("Zoe\u0308")), QStringLiteral("Zo\u00EB"));
    EXPECT_EQ(NicknameSkeleton(QStringLiteral("Zoe\u0308")), NicknameSkeleton(QStringLiteral("Zo\u00EB")));
    // The limit counts characters of the normal form, not UTF-16 units: 256 turtles pass.
    EXPECT_EQ(NicknameProblem(QString(MaxNicknameLength, u'n')), std::nullopt);
    EXPECT_EQ(NicknameProblem(QStringLiteral("🐢").repeated(MaxNicknameLength)), std::nullopt);
    EXPECT_EQ(NicknameProblem(QString(MaxNicknameLength + 1, u'n')), QStringLiteral("longer than 256 characters"));
    EXPECT_EQ(NicknameProblem(QStringLiteral("e\u0301").repeated(MaxNicknameLength)), std::nullopt);  // é, 256 of them
    EXPECT_EQ(NicknameProblem(QStringLiteral("an  np")), QStringLiteral("two blanks in a row"));
    EXPECT_EQ(NicknameProblem(QStringLiteral(" ")), QStringLiteral("a blank at its start or end"));
    EXPECT_EQ(NicknameProblem(QStringLiteral("an\u200Bnp")), QStringLiteral("an invisible or direction-changing character (U+200B)"));
    // Two long nicknames that differ only after their 200th character are two.
    EXPECT_NE(NicknameSkeleton(QString(255, u'w') + u'x'), NicknameSkeleton(QString(255, u'w') + u'y'));
}
}
