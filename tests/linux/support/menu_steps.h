// Steps through the real program's menus that several end-to-end tests take.
#pragma once

#include "linux/support/pty_session.h"

namespace taprix::testing {

// From the main menu: printer keying switched on (8, 3, Return), then
// keyboard sounding (5), ready for keys. Fails the test (ASSERT) otherwise.
void enter_keyboard_sounding_with_keying(PtySession& session);

}  // namespace taprix::testing
