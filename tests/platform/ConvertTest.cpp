#include "Convert.h"
#include "Errors.h"

#include <gtest/gtest.h>

namespace {
struct IntCase {
    const char *text;
    bool valid;
    int32_t value;
};

class StrToIntRules : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToIntRules, AcceptsOnlyWhatThePlatformAccepts)
{
    const IntCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    if (c.valid) {
        EXPECT_EQ(StrToInt(text), c.value) << c.text;
    } else {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const EPlatformError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrToIntRules,
    ::testing::Values(IntCase{"0", true, 0}, IntCase{"1520", true, 1520}, IntCase{"-40", true, -40},
                      IntCase{"+7", true, 7}, IntCase{"   12", true, 12}, IntCase{"007", true, 7},
                      IntCase{"$1F", true, 31}, IntCase{"0x1f", true, 31}, IntCase{"0X10", true, 16},
                      IntCase{"2147483647", true, INT32_MAX}, IntCase{"-2147483648", true, INT32_MIN},
                      IntCase{"2147483648", false, 0}, IntCase{"-2147483649", false, 0},
                      IntCase{"", false, 0}, IntCase{"   ", false, 0}, IntCase{"12 ", false, 0},
                      IntCase{"1.5", false, 0}, IntCase{"-", false, 0}, IntCase{"$", false, 0},
                      IntCase{"-$10", false, 0}, IntCase{"12a", false, 0}, IntCase{"\t5", false, 0},
                      IntCase{"$80000000", false, 0}));
}
