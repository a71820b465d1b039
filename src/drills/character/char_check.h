#pragma once

namespace taprix {

void char_check_menu();

}  // namespace taprix
