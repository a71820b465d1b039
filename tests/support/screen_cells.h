// Reading an emulated terminal screen back as text, for the fake platform and
// the pseudo-terminal harness alike.
#pragma once

#include <string>

struct VTerm;
struct VTermScreen;

namespace taprix::testing {

constexpr int ScreenRows = 25;
constexpr int ScreenColumns = 80;

// The text of a row (1-based) from a column on, as UTF-8, trailing blanks cut;
// a wide character counts its two columns once.
std::string screen_cells_at(VTermScreen* screen, int row, int column);
std::string screen_cells_text(VTermScreen* screen);  // all rows, each ended by '\n'
int terminal_cursor_row(VTerm* terminal);             // 1-based
int terminal_cursor_column(VTerm* terminal);

}  // namespace taprix::testing
