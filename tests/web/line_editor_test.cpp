// The page's editing of a typed line, as a terminal's line discipline edits
// it elsewhere: what each key shows and what the line holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/web/console.h"

namespace taprix {
namespace {

struct Typed {
    std::string line;
    std::string echo;
    bool done = false;
};

Typed type(const std::vector<int>& keys) {
    LineEditor editor;
    Typed typed;
    for (const int key : keys) {
        const LineEdit edit = editor.key(key);
        typed.echo += edit.echo;
        if (edit.kind == LineEdit::Kind::done) {
            typed.done = true;
            break;
        }
    }
    typed.line = editor.line();
    return typed;
}

std::vector<int> keys_of(const std::string& text) {
    std::vector<int> keys;
    for (const char c : text) keys.push_back(static_cast<unsigned char>(c));
    return keys;
}

TEST(PageLineEditor, EchoesAndTakesBackCharactersAsATerminalDoes) {
    struct Case {
        std::vector<int> keys;
        std::string line;
        std::string echo;
    };
    const std::vector<Case> cases = {
        {keys_of("120\r"), "120", "120"},
        {keys_of("12\x7f" "5\r"), "15", "12\b \b5"},
        {keys_of("12\b\b\b3\r"), "3", "12\b \b\b \b3"},                      // nothing left to take back
        {keys_of("abc\x15x\r"), "x", "abc\b \b\b \b\b \bx"},                 // Ctrl-U: the whole line
        {keys_of("\xe3\x81\x82\x7f\r"), "", "\xe3\x81\x82\b \b\b \b"},      // a wide character: two columns
        {keys_of("\xc3\xa9\x7f\r"), "", "\xc3\xa9\b \b"},                    // a narrow one: one
        {{'1', NonMorseKey, '\t', 0x1b, '2', '\r'}, "12", "12"},              // arrows and control keys change nothing
    };
    for (const Case& c : cases) {
        const Typed typed = type(c.keys);
        EXPECT_TRUE(typed.done);
        EXPECT_EQ(typed.line, c.line);
        EXPECT_EQ(typed.echo, c.echo);
    }
}

TEST(PageLineEditor, ShowsAMultibyteCharacterOnceItIsWhole) {
    LineEditor editor;
    EXPECT_EQ(editor.key(0xE3).echo, "");
    EXPECT_EQ(editor.key(0x81).echo, "");
    EXPECT_EQ(editor.key(0x82).echo, "\xe3\x81\x82");
    EXPECT_EQ(editor.key(0x7F).echo, "\b \b\b \b");
}

TEST(PageLineEditor, KeepsWhatATerminalLineHoldsAndNoMore) {
    LineEditor editor;
    std::string echo;
    for (int i = 0; i < 5000; ++i) echo += editor.key('7').echo;
    EXPECT_EQ(editor.line().size(), 4095u);
    EXPECT_EQ(echo.size(), 4095u);
}

TEST(PageLineEditor, CountsWideColumnsForEastAsianCharacters) {
    EXPECT_EQ(display_columns(U'A'), 1);
    EXPECT_EQ(display_columns(U'\u00e9'), 1);
    EXPECT_EQ(display_columns(U'\u3042'), 2);  // あ
    EXPECT_EQ(display_columns(U'\u6587'), 2);  // 文
    EXPECT_EQ(display_columns(U'\uff11'), 2);  // １ (full width)
    EXPECT_EQ(display_columns(U'\uff71'), 1);  // ｱ (half width)
}

}  // namespace
}  // namespace taprix
