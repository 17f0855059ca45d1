#include "OpenWithShell.h"
#include "Random.h"
#include "Shell.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {
TEST(RandomBelow, GivesTheSameSquaresFromProgramStartInEveryRun)
{
    ResetRandom();
    std::vector<int> squares;
    for (int i = 0; i < 8; ++i)
        squares.push_back(RandomBelow(4) + 1);
    EXPECT_EQ(squares, (std::vector<int>{1, 1, 4, 1, 2, 3, 2, 1}));
}

TEST(RandomBelow, StaysWithinItsRange)
{
    ResetRandom(0xFFFFFFFFu);
    for (int n : {1, 2, 7, 1000, INT32_MAX})
        for (int i = 0; i < 50; ++i) {
            const int r = RandomBelow(n);
            EXPECT_GE(r, 0);
            EXPECT_LT(r, n);
        }
    ResetRandom();
}

TEST(OpenWithShell, HandsTheShellAtMost79Characters)
{
    QStringList opened;
    SetShellOpener([&](const QString &target) { opened << target; });
    const QString text79 = "http://www.zelvix.com/" + QString(79 - 22, u'a');
    OpenWithShell(text79);
    OpenWithShell(text79 + "bc");
    OpenWithShell("http://www.zelvix.com");
    SetShellOpener(nullptr);
    EXPECT_EQ(opened, QStringList({text79, text79, "http://www.zelvix.com"}));
}
}
