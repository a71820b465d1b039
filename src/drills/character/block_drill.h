#pragma once

namespace taprix {

void block_drill_menu();

}  // namespace taprix
