/*
 * Walks libvterm's grid of cells and turns it back into UTF-8, converting between the 1-based
 * positions used here and libvterm's 0-based ones.
 */
#include "support/screen_cells.h"

#include <vterm.h>

#include <cstdint>

#include "platform/utf8_text.h"

namespace taprix::testing {

std::string screen_cells_at(VTermScreen* screen, int row, int column) {
    std::string text;
    for (int col = column - 1; col < ScreenColumns; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row - 1, col}, &cell);
        if (cell.chars[0] == 0xFFFFFFFFu) continue;  // right half of a wide character
        // A cell never written to holds no character; a blank in its place keeps the text after it
        // in its column.
        if (cell.chars[0] == 0) {
            text.push_back(' ');
            continue;
        }
        // A cell may hold a base character followed by combining marks, ended by 0 unless the
        // array is full.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) append_utf8(text, cell.chars[i]);
        // Together with the loop's own step this passes the right half: from column 10 to 12.
        if (cell.width == 2) ++col;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string screen_cells_text(VTermScreen* screen) {
    std::string text;
    for (int row = 1; row <= ScreenRows; ++row) {
        text += screen_cells_at(screen, row, 1);
        text.push_back('\n');
    }
    return text;
}

int terminal_cursor_row(VTerm* terminal) {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(terminal), &position);
    return position.row + 1;
}

int terminal_cursor_column(VTerm* terminal) {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(terminal), &position);
    return position.col + 1;
}

}  // namespace taprix::testing
