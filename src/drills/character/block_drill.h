// The block drill: blocks of random groups sounded one after another, and its
// menus for the block size and the character kind.
#pragma once

#include <cstdint>
#include <string_view>

namespace taprix {

// A block text with its terminating NUL fits this many bytes.
constexpr int32_t BlockTextCapacity = 498;

// Main menu item 1.
void block_drill_menu();
// The drill itself; returns on Q.
void block_drill_run();
// Asks for the characters per block and the number of blocks.
void block_unit_menu();
// Returns the kind chosen in the menu, or current when none is chosen.
int16_t char_kind_menu(int16_t current);

// Whether chars_per_block x block_count groups, with their blanks and the NUL,
// fit the block text: both at least 1, (chars + 1) x count at most 498.
bool block_size_fits(int16_t chars_per_block, int16_t block_count);
// The menu's name for a kind; a kind outside 0..4 is named as kind 4, the way it is drawn.
std::string_view char_kind_label(int16_t kind);

}  // namespace taprix
