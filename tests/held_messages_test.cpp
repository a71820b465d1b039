// Messages that a screen clear follows at once, with no key wait: each stands
// for MessageHoldMs before the clear, so that it can be read (the DOS
// machine's slow redraw gave that time), and no key is taken for it.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace taprix {

TEST(HeldMessages, StandForAMomentBeforeTheScreenIsCleared) {
    const struct {
        const char* what;
        const char* keys;  // from the main menu, back to it, then 9
        const char* message;
    } cases[] = {
        {"block too large", "126\r100\r\r", "\n文字列が大きくなりすぎました\n"},
        {"showing an empty weak list", "37\r\r", "苦手文字はありません\n"},
        {"weak review without weak characters", "36\r\r", "苦手文字がありません\n"},
        {"a manual set with a blank", "39\rA B\r\r", "モールスに無い文字があります\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempFolder folder;
        folder.write("TAPRIX.DT", std::string(40, '\0'));
        folder.write("TAPRIX.PAR", "2922\r\n");
        testing::FakePlatform fake;
        fake.type(c.keys);
        fake.type("9");
        fake.run_program();
        const std::string& transcript = fake.transcript();
        const auto at = transcript.find(c.message);
        ASSERT_NE(at, std::string::npos);
        const std::size_t after = at + std::string(c.message).size();
        EXPECT_EQ(transcript.substr(after, 4), "\x1b[2J");
        ASSERT_EQ(fake.holds().size(), 1u);
        EXPECT_EQ(fake.holds()[0].transcript_offset, after);
        EXPECT_EQ(fake.holds()[0].duration_ns, int64_t{MessageHoldMs} * 1'000'000);
    }
}

}  // namespace taprix
