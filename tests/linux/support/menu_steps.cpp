/*
 * Types each menu key only after the text of the screen before it has come; a failed ASSERT
 * returns from this function alone, so the caller runs on.
 */
#include "linux/support/menu_steps.h"

#include "linux/support/pty_session.h"

#include <gtest/gtest.h>

namespace taprix::testing {

void enter_keyboard_sounding_with_keying(PtySession& session) {
    session.send("8");
    ASSERT_TRUE(session.wait_for("(Now:OFF)")) << session.output();
    session.send("3");
    ASSERT_TRUE(session.wait_for("(Now:ON)")) << session.output();
    session.send("\r");
    ASSERT_TRUE(session.wait_for("PrtOn)")) << session.output();
    session.send("5");
    ASSERT_TRUE(session.wait_for("終了するには @ を押してください")) << session.output();
}

}  // namespace taprix::testing
