/*
 * Turns a command line into a KochJob and carries it out on a practice folder.
 * parse_koch_arguments checks everything that needs no folder; run_koch then builds the wanted
 * files in memory, hands them to fill_koch_folder in one call, and reports from the outcome what
 * was written and what was kept. The word lists come from one pool of bundled words, filtered down
 * to the lesson, or are the bundled bytes themselves when too few words are left. Settings are
 * copied only after the lesson files are in place, and the final hint about menu 4 reads them
 * back.
 */
#include "companions/koch/koch_command.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string_view>

#include "companions/common/arguments.h"
#include "companions/common/bundled_data.h"
#include "companions/common/companion.h"
#include "companions/common/folder_parameters.h"
#include "companions/koch/koch_folder.h"
#include "companions/koch/koch_lesson.h"
#include "drills/word/word_index.h"
#include "drills/word/word_length.h"
#include "platform/dos_files.h"
#include "platform/system.h"

namespace taprix {

namespace {

constexpr const char* practice_text_name = "TAPRIX.TXT";
constexpr const char* word_list_name = "TAPRIX.DT";
constexpr int longest_word = 49;  // what a word buffer of the drills holds
// The most words one written list holds; word_file drops the rest.
constexpr int most_words = 2999;

// Reads through to the first negative get_byte. Nothing is returned only when the file cannot be
// opened; an empty file gives an empty string, and callers tell the two apart.
std::optional<std::string> whole_file(const std::string& path) {
    InputFile file;
    if (!file.open(path, FileMode::binary)) return std::nullopt;
    std::string bytes;
    for (int byte = file.get_byte(); byte >= 0; byte = file.get_byte()) bytes.push_back(static_cast<char>(byte));
    return bytes;
}

// The words of a word file: its NUL-ended records.
void add_records(const std::string& bytes, std::vector<std::string>& words) {
    // Bytes after the last NUL are no record and are dropped: "AB", NUL, "CD" adds AB alone. Words
    // over 49 bytes are skipped. Empty records do get in, and lesson_words leaves them out later.
    std::size_t at = 0;
    for (std::size_t end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
        if (end - at <= static_cast<std::size_t>(longest_word)) words.push_back(bytes.substr(at, end - at));
}

// The inverse of add_records: each word is followed by a NUL, the last one too, since a reader
// finds a record by its end. No words give an empty file.
std::string word_file(const std::vector<std::string>& words) {
    std::string bytes;
    for (std::size_t i = 0; i < words.size() && i < static_cast<std::size_t>(most_words); ++i)
        bytes += words[i] + '\0';
    return bytes;
}

// For the message only: "KMU" becomes "K M U".
std::string spaced(std::string_view characters) {
    std::string text;
    for (const char c : characters) {
        if (!text.empty()) text.push_back(' ');
        text.push_back(c);
    }
    return text;
}

// The order matters: run_koch pairs these names by index with the bundled bytes and compares the
// whole list with the names written. TAPRIX.DT stands first, then lengths 1 to 14, fifteen names
// in all.
std::vector<std::string> word_file_names() {
    std::vector<std::string> names = {word_list_name};
    for (int16_t length = 1; length <= 14; ++length) names.push_back(length_file_name(length));
    return names;
}

// Compares the folders themselves and not their spelling, so a relative path or a link to the same
// place counts as the same. With the error code given, a folder that cannot be looked up yields
// false instead of an exception.
bool same_folder(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::u8path(a), std::filesystem::u8path(b), error);
}

}  // namespace

// The 30 is written out in this text, while run_koch compares with MinimumWords; a change of that
// constant needs a change here.
std::string koch_usage() {
    return tr(
        "Usage: taprix-koch [--order FILE] LESSON [FOLDER]\n"
        "Fills a practice folder (FOLDER, the current one by default; made when\n"
        "missing) for Koch lesson LESSON: lesson N holds the first N characters of\n"
        "LCWO's order, K M U R E S N A P T L W I . J Z = F O Y , V G 5 / Q 9 2 H 3\n"
        "8 B ? 4 7 C 1 D 6 0 X (lesson 2 is K and M), or of the learner's own.\n"
        "It writes the practice text TAPRIX.TXT of random groups over them, the\n"
        "newest drawn more often (menu 4), and, where the bundled words give 30\n"
        "made of them alone, the word lists TAPRIX.DT and taprixdt.1 to\n"
        "taprixdt.14 (menus 2, 6 and 7); before that the bundled lists. It\n"
        "replaces only files it wrote itself or the bundled copies, untouched;\n"
        "TAPRIX.KCH records what it wrote.\n"
        "\n"
        "  --order FILE   the characters in your own order (blanks and line\n"
        "                 ends between them are left out)\n"
        "  --seed N       the same random groups again\n");
}

// Options and operands are only collected in the loop. The order is settled after it and the
// lesson last, because the highest lesson is the length of the order. So --order may stand after
// LESSON and still set its limit.
bool parse_koch_arguments(const std::vector<std::string>& arguments, KochJob& job, bool& help, std::string& problem) {
    job = KochJob{};
    help = false;
    std::vector<std::string> operands;
    std::string order_file;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (asks_for_help(argument)) {
            // Returns at once with the job still unfilled, so the caller must look at `help`
            // before using `job`. A bad argument further left is reported first.
            help = true;
            return true;
        }
        const bool order = argument == "--order", seed = argument == "--seed";
        if (order || seed) {
            if (i + 1 >= arguments.size()) {
                problem = formatted(tr("%s needs a value"), argument.c_str());
                return false;
            }
            // The next argument is the value whatever it looks like: after --order, even "--help"
            // is taken as a file name.
            const std::string& value = arguments[++i];
            if (order) {
                order_file = value;
                continue;
            }
            uint32_t number = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            // The number must use up the whole value: "12x" stops early, "-1" does not parse as
            // unsigned, and 4294967296 is out of range for 32 bits.
            if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
                problem = "--seed " + value + ": " + tr("a number from 0 to 4294967295");
                return false;
            }
            job.seed = number;
        } else if (argument.size() > 1 && argument[0] == '-' && argument != "--") {
            problem = formatted(tr("no such option %s"), argument.c_str());
            return false;
        } else if (argument != "--") {
            operands.push_back(argument);
        }
    }
    if (operands.empty() || operands.size() > 2) {
        problem = tr("give LESSON and at most one FOLDER");
        return false;
    }
    // The built-in order stands unless a file is named; parse_koch_order then clears it and fills
    // it anew.
    job.order = std::string(KochOrder);
    if (!order_file.empty()) {
        const auto bytes = whole_file(order_file);
        if (!bytes) {
            problem = "--order " + order_file + ": " + tr("cannot be read");
            return false;
        }
        std::string why;
        if (!parse_koch_order(*bytes, job.order, why)) {
            problem = "--order " + order_file + ": " + why;
            return false;
        }
    }
    const std::string& lesson = operands[0];
    // The built-in order has 41 characters, so lessons 2 to 41 pass. An order of five characters
    // ends at lesson 5.
    const auto [end, error] = std::from_chars(lesson.data(), lesson.data() + lesson.size(), job.lesson);
    if (lesson.empty() || error != std::errc() || end != lesson.data() + lesson.size() || job.lesson < FirstLesson ||
        job.lesson > static_cast<int>(job.order.size())) {
        // order[0] and order[1] exist here: parse_koch_order refuses an order shorter than
        // FirstLesson.
        problem = formatted(tr("LESSON must be a number from %d to %d (lesson 2: %c and %c)"), FirstLesson,
                            static_cast<int>(job.order.size()), job.order[0], job.order[1]);
        return false;
    }
    if (operands.size() == 2) job.folder = operands[1];
    return true;
}

// The checks that can refuse the folder come before any file is written. From fill_koch_folder on,
// each message reports something already done.
int run_koch(const KochJob& job) {
    const auto fail = [](const std::string& why) {
        std::fprintf(stderr, "taprix-koch: %s\n", why.c_str());
        return 1;
    };
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder_path = fs::u8path(job.folder);
    // A failure to create is not looked at here: the is_directory test below catches it, together
    // with a plain file standing at that path.
    if (!fs::exists(folder_path, error)) fs::create_directories(folder_path, error);
    if (!fs::is_directory(folder_path, error)) return fail(job.folder + ": " + tr("no folder can be made there"));
    const std::string bundled = bundled_data_folder();
    // Without this the lesson's lists would replace the very files they are drawn from: they count
    // as untouched bundled copies there, and later lessons would find a shrunken pool.
    if (!bundled.empty() && same_folder(bundled, job.folder))
        return fail(job.folder + ": " + tr("this folder holds the bundled data that taprix-koch draws from; "
                                           "give another one (taprix-koch LESSON FOLDER)"));

    // Lesson 5 of the built-in order gives KMURE, with E last. Both the message and
    // koch_practice_text take the last character as the newest.
    const std::string characters = job.order.substr(0, static_cast<std::size_t>(job.lesson));
    std::printf(tr("Lesson %d: %s (new: %c)\n"), job.lesson, spaced(characters).c_str(), characters.back());

    // The generator is used for the practice text alone, so the same seed, order and lesson give
    // the same text again.
    std::mt19937 random(job.seed.value_or(std::random_device{}()));
    // The practice text goes first and the lists follow in the order of word_file_names; the
    // outcome keeps this order, which the comparison with `names` below needs.
    std::vector<FolderFile> files = {{practice_text_name, koch_practice_text(characters, random)}};

    // The word lists: of the lesson's characters alone once the bundled
    // words give enough of them, the bundled ones before that.
    std::vector<std::string> pool;
    // One entry for each name, empty when the file is not there, so that the indexes stay in step
    // with `names`.
    std::vector<std::string> bundled_lists;
    if (!bundled.empty()) {
        for (const std::string& name : word_file_names()) {
            const auto bytes = whole_file(bundled + "/" + name);
            bundled_lists.push_back(bytes.value_or(std::string()));
            if (bytes) add_records(*bytes, pool);
        }
    }
    // The pool joins the full list and the lists by length, so a word may come up more than once;
    // lesson_words keeps the first. Without bundled data the pool is empty.
    const std::vector<std::string> words = lesson_words(pool, characters);
    const bool own_lists = static_cast<int>(words.size()) >= MinimumWords;
    const std::vector<std::string> names = word_file_names();
    if (own_lists) {
        files.push_back({word_list_name, word_file(words)});
        // A length without words still gets its file, with no bytes, so that a list from an
        // earlier lesson does not stay behind with characters outside this one. Words longer than
        // 14 stand in TAPRIX.DT alone.
        for (int16_t length = 1; length <= 14; ++length) {
            std::vector<std::string> of_length;
            std::copy_if(words.begin(), words.end(), std::back_inserter(of_length),
                         [length](const std::string& word) { return word.size() == static_cast<std::size_t>(length); });
            files.push_back({length_file_name(length), word_file(of_length)});
        }
    } else if (!bundled.empty()) {
        // Missing bundled lists are left out rather than written as empty files.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (!bundled_lists[i].empty()) files.push_back({names[i], bundled_lists[i]});
    }

    FolderOutcome outcome;
    std::string problem;
    if (!fill_koch_folder(job.folder, bundled, files, practice_text_name, outcome, problem)) return fail(problem);
    // Printed before the test below, so that the learner sees every kept file even when the
    // practice text is among them and the command ends with 1.
    for (const std::string& name : outcome.kept)
        std::printf(tr("kept    %s: not written by taprix-koch, nor the bundled copy (yours)\n"), name.c_str());
    if (std::find(outcome.kept.begin(), outcome.kept.end(), practice_text_name) != outcome.kept.end())
        return fail(std::string(tr("nothing written: TAPRIX.TXT is your own file; move it away, or give another "
                                   "folder")));
    std::vector<std::string> lists_written;
    for (const std::string& name : outcome.written) {
        if (name == practice_text_name)
            std::printf(tr("wrote   %s: %d lines of %d groups of %d, the newest character a quarter or more\n"),
                        name.c_str(), KochTextLines, KochGroupsPerLine, KochGroupLength);
        else
            lists_written.push_back(name);
    }
    // True only when all fifteen lists were written in this run. One that was kept, or already
    // held the right bytes, is not in `written`; then the lists are named one by one.
    const bool all_lists = lists_written == names;
    if (own_lists && all_lists) {
        // The count is capped as word_file caps the file: 3500 words found are reported as 2999.
        std::printf(tr("wrote   %s: %d words of these characters alone; taprixdt.1 to taprixdt.14: the same by "
                       "length\n"),
                    word_list_name, static_cast<int>(std::min<std::size_t>(words.size(), most_words)));
    } else if (all_lists) {
        std::printf("%s\n", tr("copied  the bundled TAPRIX.DT and taprixdt.1 to taprixdt.14"));
    } else {
        for (const std::string& name : lists_written)
            std::printf(own_lists ? tr("wrote   %s\n") : tr("copied  %s (bundled)\n"), name.c_str());
    }
    if (!own_lists)
        std::printf(tr("The bundled words hold %d made of these characters alone, and a word list needs %d: "
                       "menus 2, 6 and 7 keep the bundled lists.\n"),
                    static_cast<int>(words.size()), MinimumWords);
    if (bundled.empty())
        std::printf("%s\n", tr("The bundled data is not found: no word lists were written (taprix-init-folder "
                               "fills a folder with them)."));

    // A new folder gets the bundled settings too, as taprix-init-folder
    // copies them, so that it starts at the exact speed without measuring;
    // a TAPRIX.PAR there is the program's own state and is never touched.
    const std::string settings_in_folder = job.folder == "." ? "TAPRIX.PAR" : job.folder + "/TAPRIX.PAR";
    if (!bundled.empty() && !find_file_name(settings_in_folder)) {
        // The copy is a convenience: when reading, opening or committing fails, no line is printed
        // and the command still ends with 0.
        if (const auto bytes = whole_file(bundled + "/TAPRIX.PAR")) {
            ReplacingFile file;
            if (file.open(settings_in_folder, FileMode::binary)) {
                file.write(*bytes);
                if (file.commit()) std::printf(tr("copied  %s (bundled)\n"), "TAPRIX.PAR");
            }
        }
    }

    // Menu 4 sounds the text that TAPRIX.PAR names.
    Settings parameters;
    bool found = false;
    // Read after the copy above, so settings just put there count too. A failure here only drops
    // the hint; `problem` is not shown.
    if (read_folder_parameters(job.folder, parameters, found, problem) && found) {
        std::string named = parameters.text_file_name;
        // The name is compared in capitals, as practice_text_name is written, so "taprix.txt"
        // brings no hint.
        for (char& c : named) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (named != practice_text_name)
            std::printf(tr("Menu 4 sounds %s, as TAPRIX.PAR says: set TAPRIX.TXT with 8, then 4.\n"),
                        parameters.text_file_name.c_str());
    }
    std::printf(tr("Start taprix in %s and choose 4 (the text file drill), then 1 or 2.\n"), job.folder.c_str());
    return 0;
}

}  // namespace taprix
