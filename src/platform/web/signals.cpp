// A page has no signals: Ctrl-C is a key of the page's terminal (console.cpp),
// and a closed tab takes the sound and the serial port with it.
#include "platform/signals.h"

namespace taprix {

void install_signal_handlers() {}

}  // namespace taprix
