/*
 * Builds the three scripts that the comparison plays: lists of steps, each with the keys to type
 * and the text that shows the program has answered. Small makers shape single steps, and one
 * function per main menu entry appends the steps for that entry. Each of these functions starts at
 * the main menu and returns to it, so they can follow one another, but settings changed by one
 * stay in force for the next. The scripts differ in the folder they start from: the bundled one,
 * one with prepared state files, and one without settings.
 */
#include "linux/compare/compare_script.h"

#include <fstream>

#include "support/test_files.h"

namespace taprix::compare {

namespace {

// The main menu's prompt stands at row 17, column 23; the sub-menus' prompts
// start with the same words elsewhere.
const std::string MainMenu = "\x1b[17;23H番号を選んでください";
const std::string SubMenu = "番号を選んでください(Returnで戻る)";
// Worded differently from SubMenu, so waiting for SubMenu here would run into the timeout.
const std::string ImageMenu = "番号を選択してください(Returnで戻る)";
const std::string Prompt = "Hit Any Key (Q:quit R:retry Space:pause)";
const std::string Paused = "<< Pause >>";
const std::string BlockFraming = "HR HR BT ... AR を入れますか(y/n)?";
// Differs from BlockFraming only by the missing blank after the dots. The two must not be merged,
// as a text with the blank would not be found in this prompt.
const std::string WordFraming = "HR HR BT ...AR を入れますか(y/n)?";
const std::string CheckStarted = "Space Key で中止します";
const std::string Right = "●  [";
// The two blanks and the bracket keep this apart from TryAgain, which starts with the same cross
// but has one blank and then words.
const std::string Wrong = "×  [";
const std::string TryAgain = "× 再度挑戦！";
const std::string AnyKey = "何かキーを押してください";
const std::string Saved = "プログラム正常終了";

// The keys go out just as given, without a Return and without waiting for line mode. Several keys
// in one string are typed ahead: the program finds the second already waiting when it has taken
// the first.
Step key(std::string title, std::string keys, std::string until, Act act = Act::none) {
    return {.title = std::move(title), .keys = std::move(keys), .until = std::move(until), .act = act};
}

// Adds the Return and marks the step as a line, which makes the runner wait until the program
// reads whole lines. An empty text sends Return alone.
Step line(std::string title, const std::string& text, std::string until, Act act = Act::none) {
    return {.title = std::move(title), .keys = text + "\r", .until = std::move(until), .act = act, .line = true};
}

// Types nothing, so no boundary is set in the keying log: what sounds during such a step is
// counted to the last step that had keys.
Step wait(std::string title, std::string until) { return {.title = std::move(title), .until = std::move(until)}; }

// The speed given here has to be the one the step types, since the runner takes its unit from it
// for this step and those after it. A wrong one would spoil the decoding of asked characters.
Step with_speed(Step step, int16_t speed_cpm) {
    step.speed_cpm = speed_cpm;
    return step;
}

// Leaves the keys empty because the act settles them during the run: for an answer the runner
// reads the asked character from the keying log, and for the measurement or a late answer it only
// moves the clock.
Step answer(std::string title, Act act, std::string until) {
    return {.title = std::move(title), .until = std::move(until), .act = act};
}

void add(std::vector<Step>& steps, std::initializer_list<Step> more) { steps.insert(steps.end(), more); }

// Tries a refused value before an accepted one for speed and tone. Later drills depend on what is
// left behind: 200 as speed, 1000 as tone, printer keying on, and taprix.txt as the text file. The
// missing none.txt is set just long enough to see the text drill turn it down.
void parameter_menu(std::vector<Step>& steps) {
    add(steps, {
        key("8: parameter menu", "8", SubMenu),
        key("1: speed", "1", "新スピードは？"),
        line("5 is refused", "5", SubMenu),
        key("1: speed", "1", "新スピードは？"),
        with_speed(line("200", "200", SubMenu), 200),
        key("2: tone", "2", "新トーンは (400～2000,-1で無音)？"),
        line("300 is refused", "300", SubMenu),
        key("2: tone", "2", "新トーンは (400～2000,-1で無音)？"),
        line("-1: silent", "-1", SubMenu),
        key("2: tone while silent", "2", "新トーンは (400～2000,-1で無音)？"),
        line("1000", "1000", SubMenu),
        key("3: printer keying on", "3", SubMenu),
        key("4: text file name", "4", "新テキストファイル名は？"),
        line("NONE.TXT", "NONE.TXT", "でよろしいですか(Y/N)?"),
        key("n: not taken", "n", SubMenu),
        key("4: text file name", "4", "新テキストファイル名は？"),
        line("none.txt", "none.txt", "でよろしいですか(Y/N)?"),
        key("y: taken", "y", SubMenu),
        key("Return: the main menu", "\r", MainMenu),
        key("4: text drill on a file that is missing", "4", AnyKey),
        key("a key: the main menu", "x", MainMenu),
        key("8: parameter menu", "8", SubMenu),
        key("4: text file name", "4", "新テキストファイル名は？"),
        line("taprix.txt (TAPRIX.TXT in another case)", "taprix.txt", "でよろしいですか(Y/N)?"),
        key("Y: taken", "Y", SubMenu),
        key("Return: the main menu", "\r", MainMenu),
    });
}

// Goes through framing, repeating, pausing and both size questions. The size 99 x 99 is turned
// down, so 3 characters by 2 blocks stays in force for the kinds tried afterwards. Sendings heard
// to the end move the scripted clock; those stopped by a Space typed ahead do not.
void block_drill(std::vector<Step>& steps) {
    add(steps, {
        key("1: block drill", "1", SubMenu),
        key("1: start", "1", BlockFraming),
        key("y: framed", "y", Prompt),
        key("a key: 5 x 5 letters, framed", "n", Prompt, Act::time_sending),
        key("r, Space typed ahead: the same, stopped after its first character", "r ", Prompt),
        key("Space: pause", " ", Paused),
        key("a key, Space typed ahead: a new block, stopped after its first character", "x ", Prompt),
        key("q: the block menu", "q", SubMenu),
        key("2: block size", "2", "ブロック内文字数 ? "),
        line("3 characters", "3", "ブロック数 ? "),
        line("2 blocks", "2", SubMenu),
        key("2: block size", "2", "ブロック内文字数 ? "),
        line("99 characters", "99", "ブロック数 ? "),
        line("99 blocks: too large", "99", "文字列が大きくなりすぎました"),
        wait("the message held, then the block menu", SubMenu),
        key("3: character kind", "3", SubMenu),
        line("7 is no kind", "7", SubMenu),
    });
    // The first character of each title is also what gets typed: "3: symbols" sends 3 and Return.
    // A new title must therefore begin with its menu digit.
    const char* const kinds[] = {"2: digits", "3: symbols", "4: letters and digits", "5: letters, digits and symbols"};
    for (const char* kind : kinds) {
        add(steps, {
            key("3: character kind", "3", SubMenu),
            line(kind, std::string(1, kind[0]), SubMenu),
            key("1: start", "1", BlockFraming),
            key("n: not framed", "n", Prompt),
            key(std::string("a key: 3 x 2 of kind ") + kind, "x", Prompt, Act::time_sending),
            key("q: the block menu", "q", SubMenu),
        });
    }
    add(steps, {key("Return: the main menu", "\r", MainMenu)});
}

// Here the answer to the framing question starts the sound at once, so the clock is moved in that
// step; in the block drill a further key starts it. A refused count of 0 leads back to the main
// menu, which is why 2 is pressed again before the next try.
void pseudo_english(std::vector<Step>& steps) {
    add(steps, {
        key("2: pseudo-English", "2", "文字数(最大500字)は？"),
        line("0 characters: refused", "0", MainMenu),
        key("2: pseudo-English", "2", "文字数(最大500字)は？"),
        line("12 characters", "12", WordFraming),
        key("n: not framed, the text sounds", "n", Prompt, Act::time_sending),
        key("r: the same text", "r", Prompt, Act::time_sending),
        key("a key, Space typed ahead: a new text, stopped after its first character", "x ", Prompt),
        key("Space: pause", " ", Paused),
        key("q: the main menu", "q", MainMenu),
        key("2: pseudo-English", "2", "文字数(最大500字)は？"),
        line("6 characters", "6", WordFraming),
        key("y: framed, the text sounds", "y", Prompt, Act::time_sending),
        key("q: the main menu", "q", MainMenu),
    });
}

// The order matters: the list of weak characters is first seen empty, then the wrong and late
// answers fill it, and only then can it be shown and drilled. This menu takes typed lines, so
// choices are made with line() and an empty line leaves it. With a second try allowed, a miss
// brings TryAgain instead of Wrong, and the runner has to hear a character again before its next
// answer.
void single_character_check(std::vector<Step>& steps) {
    add(steps, {
        key("3: single-character check", "3", SubMenu),
        line("6: weak characters, none yet", "6", "苦手文字がありません"),
        wait("the message held, then the menu", SubMenu),
        line("7: the weak-character list, empty", "7", "苦手文字はありません"),
        wait("the message held, then the menu", SubMenu),
        line("1: letters", "1", "(Y/N)"),
        key("n: no second try", "n", CheckStarted),
        answer("the right key, lower case", Act::answer_right, Right),
        answer("a wrong key", Act::answer_wrong, Wrong),
        answer("no key within the time", Act::answer_late, Wrong),
        answer("the right key, upper case", Act::answer_right_upper, Right),
        answer("Space: the check ends", Act::answer_space, SubMenu),
        line("1: letters", "1", "(Y/N)"),
        key("y: a second try", "y", CheckStarted),
        answer("a wrong key", Act::answer_wrong, TryAgain),
        answer("no key within the time", Act::answer_late, TryAgain),
        answer("the right key", Act::answer_right, Right),
        answer("Space: the check ends", Act::answer_space, SubMenu),
    });
    // One right answer per kind is enough here. The Space that ends the check also waits until the
    // next character has sounded, so it does not cut into it.
    for (const char* kind : {"2: digits", "3: symbols", "4: letters and digits", "5: letters, digits and symbols"}) {
        add(steps, {
            line(kind, std::string(1, kind[0]), "(Y/N)"),
            key("n: no second try", "n", CheckStarted),
            answer("the right key", Act::answer_right, Right),
            answer("Space: the check ends", Act::answer_space, SubMenu),
        });
    }
    // Uses the misses collected above, so it must come after them. Clearing with 8 is checked by
    // asking for the list again, and the entry by hand is tried first with ~, which has no Morse,
    // and then with qz5 in lower case.
    add(steps, {
        line("7: the weak-character list", "7", AnyKey),
        key("a key: the menu", "x", SubMenu),
        line("6: weak characters", "6", "(Y/N)"),
        key("n: no second try", "n", CheckStarted),
        answer("the right key", Act::answer_right, Right),
        answer("a wrong key", Act::answer_wrong, Wrong),
        answer("Space: the check ends", Act::answer_space, SubMenu),
        line("8: the list cleared", "8", SubMenu),
        line("7: the weak-character list, empty", "7", "苦手文字はありません"),
        wait("the message held, then the menu", SubMenu),
        line("9: set by hand", "9", "文字列を入力してください"),
        line("a character without Morse", "QZ~", "モールスに無い文字があります"),
        wait("the message held, then the menu", SubMenu),
        line("9: set by hand", "9", "文字列を入力してください"),
        line("qz5", "qz5", SubMenu),
        line("7: the weak-character list", "7", AnyKey),
        key("a key: the menu", "x", SubMenu),
        line("Return: the main menu", "", MainMenu),
    });
}

// Needs the text file name that parameter_menu put back. The steps walk the file line by line: 1
// gives the first line, a key the second, r the second again, and two more keys the third and
// fourth. The fourth is the one sent in full, so a change in the lines of the text moves the timed
// sending to another line. With a count of 2, each random line comes twice before another is
// drawn.
void text_drill(std::vector<Step>& steps) {
    add(steps, {
        key("4: text drill", "4", SubMenu),
        key("1, Space typed ahead: in order, stopped after the first character", "1 ", Prompt),
        key("a key, Space typed ahead: the next line", "x ", Prompt),
        key("r, Space typed ahead: the same line", "r ", Prompt),
        key("a key, Space typed ahead: the next line", "x ", Prompt),
        key("a key: the next line (PARIS x 5) in full", "x", Prompt, Act::time_sending),
        key("q: the text menu", "q", SubMenu),
        key("3: repeat count", "3", "新繰り返し回数は？"),
        line("2", "2", SubMenu),
        key("2, Space typed ahead: at random", "2 ", Prompt),
        key("a key, Space typed ahead: the same line once more", "x ", Prompt),
        key("a key, Space typed ahead: another line", "x ", Prompt),
        key("Space: pause", " ", Paused),
        key("q: the text menu", "q", SubMenu),
        key("Return: the main menu", "\r", MainMenu),
    });
}

// All the keys go out in one string, with the arrow as the three bytes of its escape sequence. No
// text is awaited after them, so the step ends by the keying log instead, once the line has gone
// quiet. Only then is @ sent, so it cannot cut the sounding short.
void keyboard_sounding(std::vector<Step>& steps) {
    add(steps, {
        key("5: keyboard sounding", "5", "終了するには @ を押してください"),
        key("typed ahead: letters, blanks, *, a key without Morse, an arrow, Return, digits",
            "PARIS paris  E*#\x1b[A\r73", "", Act::after_sounding),
        key("@: the main menu", "@", MainMenu),
    });
}

// Visits the three ways of showing a word, going back through the image menu each time. The first
// also covers the same word again and a new one, and the third the pause.
void word_image(std::vector<Step>& steps) {
    add(steps, {
        key("6: word image", "6", ImageMenu),
        key("1: one character at a time", "1", Prompt),
        key("r: the same word", "r", Prompt),
        key("a key: a new word", "x", Prompt),
        key("q: the image menu", "q", ImageMenu),
        key("2: moving", "2", Prompt),
        key("q: the image menu", "q", ImageMenu),
        key("3: growing", "3", Prompt),
        key("Space: pause", " ", Paused),
        key("q: the image menu", "q", ImageMenu),
        key("Return: the main menu", "\r", MainMenu),
    });
}

// Asks two questions, the length and then the number of words, and a refusal of either ends at the
// main menu, so each new try starts over with 7. The refused values lie just outside the range: 15
// is above the 14 in the prompt, and 0 words is below one.
void word_length(std::vector<Step>& steps) {
    add(steps, {
        key("7: word-length drill", "7", "語長はいくつ？(1～14)"),
        line("15: refused", "15", MainMenu),
        key("7: word-length drill", "7", "語長はいくつ？(1～14)"),
        line("4", "4", "出題単語数は？"),
        line("0 words: refused", "0", MainMenu),
        key("7: word-length drill", "7", "語長はいくつ？(1～14)"),
        line("4", "4", "出題単語数は？"),
        line("3 words", "3", WordFraming),
        key("y: framed, the words sound", "y", Prompt, Act::time_sending),
        key("r, Space typed ahead: the same, stopped after its first character", "r ", Prompt),
        key("a key: new words", "x", Prompt, Act::time_sending),
        key("q: the main menu", "q", MainMenu),
    });
}

// One trial of the first start's measurement, timed by the scripted clock.
constexpr int32_t MeasuredCalibration = 150 * 3000 / MeasureSeconds;

// The calibration of data/'s TAPRIX.PAR, 0 when data/ has none.
int32_t bundled_calibration() {
    // The calibration is the first number in the file. If the file cannot be opened, or does not
    // start with a number, the extraction fails and the result is 0, which the caller takes as no
    // bundled settings.
    std::ifstream settings(testing::source_data_file("TAPRIX.PAR"));
    int32_t calibration = 0;
    settings >> calibration;
    return calibration;
}

}  // namespace

// Visits every entry of the main menu. parameter_menu has to come first, as it turns printer
// keying on and sets the speed and text file that the drills after it count on.
Script fresh_folder_script() {
    const int32_t bundled = bundled_calibration();
    Script script{.name = "fresh folder", .calibration = bundled > 0 ? bundled : MeasuredCalibration, .speed_cpm = 75};
    std::vector<Step>& steps = script.steps;
    // The first step must fit the calibration chosen above: with bundled settings the menu comes
    // by itself, while without them the program measures first and the runner has to move the
    // clock during the trial.
    add(steps, {
        bundled > 0 ? wait("start: the bundled settings read", MainMenu)
                    : answer("start: the delay loop measured", Act::measure_speed, MainMenu),
        key("a key that is no choice", "x", MainMenu),
    });
    parameter_menu(steps);
    block_drill(steps);
    pseudo_english(steps);
    single_character_check(steps);
    text_drill(steps);
    keyboard_sounding(steps);
    word_image(steps);
    word_length(steps);
    // The same key switches printer keying off and on, so these titles hold only because
    // parameter_menu left it on. Ending with it on again also fixes what the final save is made
    // from.
    add(steps, {
        key("8: parameter menu", "8", SubMenu),
        key("3: printer keying off", "3", SubMenu),
        key("3: printer keying on", "3", SubMenu),
        key("a key that is no choice: the main menu", "x", MainMenu),
        key("9: saved, the end", "9", Saved),
    });
    return script;
}

// Starts from settings already in place, so the drills run without any set-up in the menus: the
// block size, the kind, the repeat count and the weak characters all come from the files.
Script state_files_script() {
    // Calibration and speed repeat the first and third values of the settings text below and must
    // change together with them, or the runner works with another unit than the program.
    Script script{.name = "folder with state files", .calibration = 46693, .speed_cpm = 180};
    // Calibration 46693 at 180 CPM (a unit of 259 x 125 us), tone 600 Hz,
    // blocks of 4 x 3 letters and digits, lines twice, the text in lower case.
    script.files["TAPRIX.PAR"] = "46693\r\n600\r\n180\r\n4\r\n3\r\n3\r\n2\r\ntaprix.txt\r\n";
    // Three weak characters, each with its misses.
    std::string weak(152, '\0');
    // The first byte is the number of characters. The misses follow in every second byte from 2
    // on, in the order of the characters at 102: 2 for K, 5 for ? and 1 for 7.
    weak[0] = 3;
    weak[2] = 2;
    weak[4] = 5;
    weak[6] = 1;
    weak.replace(102, 3, "K?7");
    script.files["TAPRIX.NIG"] = weak;
    // Words already given: the first 30 and 30 from the 500th on.
    std::string given(6000, '\0');
    // Each word has two bytes, of which the first is set. Words 0 to 29 land on bytes 0 to 58 and
    // words 500 to 529 on bytes 1000 to 1058, well within the 6000.
    for (int word = 0; word < 30; ++word) {
        given[static_cast<std::size_t>(2 * word)] = 1;
        given[static_cast<std::size_t>(2 * (500 + word))] = 1;
    }
    script.files["TAPRIX.CHK"] = given;

    // The text drill shows the stored repeat count of 2 at work: the first key after the start
    // brings the same line, the second the next one. The weak characters are listed before and
    // after the check, so that the effect of its misses shows on the screen.
    add(script.steps, {
        wait("start: the state files read", MainMenu),
        key("8: parameter menu", "8", SubMenu),
        key("3: printer keying on", "3", SubMenu),
        key("Return: the main menu", "\r", MainMenu),
        key("3: single-character check", "3", SubMenu),
        line("7: the learner's weak characters", "7", AnyKey),
        key("a key: the menu", "x", SubMenu),
        line("6: weak characters", "6", "(Y/N)"),
        key("n: no second try", "n", CheckStarted),
        answer("the right key", Act::answer_right, Right),
        answer("a wrong key", Act::answer_wrong, Wrong),
        answer("no key within the time", Act::answer_late, Wrong),
        answer("Space: the check ends", Act::answer_space, SubMenu),
        line("7: the list after the misses", "7", AnyKey),
        key("a key: the menu", "x", SubMenu),
        line("Return: the main menu", "", MainMenu),
        key("1: block drill", "1", SubMenu),
        key("1: start", "1", BlockFraming),
        key("n: not framed", "n", Prompt),
        key("a key: 4 x 3 letters and digits", "x", Prompt, Act::time_sending),
        key("q: the block menu", "q", SubMenu),
        key("Return: the main menu", "\r", MainMenu),
        key("2: pseudo-English", "2", "文字数(最大500字)は？"),
        line("10 characters", "10", WordFraming),
        key("n: not framed, words not given before", "n", Prompt, Act::time_sending),
        key("q: the main menu", "q", MainMenu),
        key("4: text drill, each line twice", "4", SubMenu),
        key("1, Space typed ahead: in order", "1 ", Prompt),
        key("a key, Space typed ahead: the same line again", "x ", Prompt),
        key("a key, Space typed ahead: the next line", "x ", Prompt),
        key("q: the text menu", "q", SubMenu),
        key("Return: the main menu", "\r", MainMenu),
        key("6: word image", "6", ImageMenu),
        key("1: one character at a time", "1", Prompt),
        key("q: the image menu", "q", ImageMenu),
        key("Return: the main menu", "\r", MainMenu),
        key("7: word-length drill", "7", "語長はいくつ？(1～14)"),
        line("2", "2", "出題単語数は？"),
        line("4 words", "4", WordFraming),
        key("n: not framed, the words sound", "n", Prompt, Act::time_sending),
        key("q: the main menu", "q", MainMenu),
        key("9: saved, the end", "9", Saved),
    });
    return script;
}

// Has the settings file deleted after the bundled data is copied, so the measurement runs whether
// or not a calibration is bundled. Saving directly afterwards leaves the outcome of the first
// start in the folder, with no drill in between to change it.
Script first_start_script() {
    Script script{.name = "folder without TAPRIX.PAR", .calibration = MeasuredCalibration, .speed_cpm = 75};
    script.removed = {"TAPRIX.PAR"};
    add(script.steps, {
        answer("start: the delay loop measured", Act::measure_speed, MainMenu),
        key("9: saved, the end", "9", Saved),
    });
    return script;
}

}  // namespace taprix::compare
