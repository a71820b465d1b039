// The conventions every companion command shares.
#include <gtest/gtest.h>

#include <cstring>

#include "companions/common/companion.h"

namespace taprix {

TEST(Companion, AsksForHelpOnlyWithTheUsualWords) {
    EXPECT_TRUE(asks_for_help("--help"));
    EXPECT_TRUE(asks_for_help("-h"));
    // A longer option that merely begins with --help is no request for help.
    EXPECT_FALSE(asks_for_help("--helpful"));
    EXPECT_FALSE(asks_for_help("help"));
}

TEST(Companion, BadArgumentsEndWithStatusTwoAndAHint) {
    // The call ends its process, so EXPECT_EXIT runs it in a child and matches the pattern against
    // what that writes to standard error.
    EXPECT_EXIT(refuse_arguments("taprix-x", "no such option --y"), testing::ExitedWithCode(BadArgumentsStatus),
                "taprix-x: no such option --y\nTry 'taprix-x --help' for more information.");
}

TEST(Companion, AMessageWithoutACatalogIsItsEnglish) {
    // Compared by content, so a copy of the text would pass too.
    EXPECT_STREQ(tr("no such message in any catalog"), "no such message in any catalog");
}

}  // namespace taprix
