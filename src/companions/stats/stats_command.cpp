/*
 * Turns the command line into StatsOptions and those options into either a terminal report or an
 * HTML page. make_stats reads the record's bytes and the folder's other files first, decides
 * whether there is anything to show, and then passes the bytes through read_record and
 * gather_progress to terminal_report or progress_page. The report, the closing message and the
 * error line go back to the caller as strings. A page for "-" is the exception, since write_page
 * sends it straight to the standard output.
 */
#include "companions/stats/stats_command.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "companions/common/arguments.h"
#include "companions/common/companion.h"
#include "companions/common/practice_files.h"
#include "companions/stats/page.h"
#include "companions/stats/progress.h"
#include "companions/stats/report.h"
#include "core/practice_record.h"
#include "core/state_forms.h"
#include "drills/word/word_index.h"
#include "platform/dos_files.h"

namespace taprix {

namespace {

// The three files are read independently, and one that cannot be read just leaves its optional
// empty. The caller can thus tell "no such file" from a file that holds zeros.
FolderState read_folder_state(const std::string& folder) {
    FolderState state;
    std::string bytes, problem;
    bool missing = false;
    if (read_practice_file(practice_file_path(folder, "TAPRIX.NIG"), bytes, problem, missing)) {
        // The file's bytes are laid over the image of a default list, and the list is decoded from
        // that image rather than from the file's bytes alone.
        std::string image = weak_char_image(WeakCharList{});
        overlay_file_bytes(bytes, image);
        WeakCharList list;
        read_weak_char_image(image, list);
        state.weak_chars = list;
    }
    if (read_practice_file(practice_file_path(folder, "TAPRIX.CHK"), bytes, problem, missing)) {
        std::string image = word_flag_image(WordCheckFlags{});
        overlay_file_bytes(bytes, image);
        WordCheckFlags flags;
        read_word_flag_image(image, flags);
        state.words_given = flags.used_count;
    }
    InputFile words;
    if (words.open(practice_file_path(folder, "TAPRIX.DT"), FileMode::binary)) {
        std::array<int32_t, WordTableSize> offsets{};
        // A negative count leaves word_count empty, while 0 is kept as a real count. The offsets
        // are filled by index_records but not needed here.
        if (const int count = index_records(words, offsets); count >= 0) state.word_count = count;
    }
    return state;
}

bool write_page(const std::string& path, const std::string& page, std::string& error) {
    if (path == "-") {
        std::fwrite(page.data(), 1, page.size(), stdout);
        return true;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A short write counts as failure, and a file that did not open skips the write.
    bool ok = file != nullptr && std::fwrite(page.data(), 1, page.size(), file) == page.size();
    // fclose stands before "&& ok" so that the file is closed even after a failed write. Its
    // result matters because buffered bytes may reach the disk only at the close.
    if (file != nullptr) ok = std::fclose(file) == 0 && ok;
    if (!ok) error = std::string(StatsCommand) + ": " + path + ": " + tr("cannot be written");
    return ok;
}

}  // namespace

std::string stats_usage() {
    return tr("Usage: taprix-stats [OPTION]... [FOLDER]\n"
              "Shows the progress of the practice in FOLDER (the current folder unless given):\n"
              "the practice record TAPRIX.CSV that taprix writes, TAPRIX.NIG and TAPRIX.CHK.\n"
              "\n"
              "  --since DATE   only the practice from DATE (YYYY-MM-DD) on\n"
              "  --drill N      only drill N of the main menu (1 to 7)\n"
              "  --html FILE    write a page of pictures to FILE (- for the standard output)\n"
              "  --record FILE  read this record (default: TAPRIX_RECORD's file, or TAPRIX.CSV)\n"
              "  -h, --help     show this help and end\n");
}

StatsOptions parse_stats_arguments(const std::vector<std::string>& arguments) {
    StatsOptions options;
    bool folder_given = false;
    // Arguments are handled from left to right, so a bad one before --help is refused and no help
    // is shown.
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        std::string value;
        if (asks_for_help(argument)) {
            std::fputs(stats_usage().c_str(), stdout);
            std::exit(0);
        } else if (option_value(StatsCommand, arguments, at, "--since", value)) {
            int64_t day = 0;
            if (!parse_day(value, day)) refuse_arguments(StatsCommand, tr("--since wants a date as YYYY-MM-DD: ") + value);
            options.since_day = day;
        } else if (option_value(StatsCommand, arguments, at, "--drill", value)) {
            // A single digit 1 to 7 is taken as it is, anything else as a name of the record: "4"
            // and "text" both give 4, while "9" gives 0 and is refused.
            const int number = value.size() == 1 && value[0] >= '1' && value[0] <= '7' ? value[0] - '0'
                                                                                        : drill_number(value);
            if (number == 0) refuse_arguments(StatsCommand, tr("--drill wants a drill of the main menu, 1 to 7: ") + value);
            options.drill = number;
        } else if (option_value(StatsCommand, arguments, at, "--html", value)) {
            if (value.empty()) refuse_arguments(StatsCommand, tr("--html needs a file"));
            options.html = value;
        } else if (option_value(StatsCommand, arguments, at, "--record", value)) {
            if (value.empty()) refuse_arguments(StatsCommand, tr("--record needs a file"));
            options.record = value;
        } else if (argument.starts_with("-") && argument != "-") {
            refuse_arguments(StatsCommand, tr("no such option: ") + argument);
        } else if (folder_given) {
            refuse_arguments(StatsCommand, tr("one folder only: ") + argument);
        } else {
            options.folder = argument;
            // The flag is needed because the default "." looks the same as a folder given as ".".
            // With it, ". other" is refused as two folders.
            folder_given = true;
        }
    }
    return options;
}

int make_stats(const StatsOptions& options, bool unicode_bars, std::string& out, std::string& error) {
    ReportSource source;
    source.folder = options.folder;
    // The current folder by its name, which a page kept for later needs.
    std::error_code failure;
    // The form with an error code does not throw. On failure the report shows "." as the folder.
    const std::filesystem::path here = std::filesystem::current_path(failure);
    if (options.folder == "." && !failure) {
        const std::u8string name = here.u8string();
        // u8string yields char8_t, so the UTF-8 bytes are copied one by one into the plain string.
        // This name is for display; files are still opened through options.folder.
        source.folder.assign(name.begin(), name.end());
    }
    source.record = practice_record_path(options.folder, options.record);
    std::string bytes, problem;
    bool missing = false;
    source.record_found = read_practice_file(source.record, bytes, problem, missing);
    const FolderState state = read_folder_state(options.folder);
    // A record that is there but cannot be read is an error even when the other files were read. A
    // missing one is not yet an error.
    if (!source.record_found && !missing) {
        error = std::string(StatsCommand) + ": " + problem;
        return 1;
    }
    // Weak characters or word flags are enough for a report without a record. The word table alone
    // is not, as it shows no practice.
    if (!source.record_found && !state.weak_chars && !state.words_given) {
        error = std::string(StatsCommand) + ": " +
                formatted(tr("no practice in %s yet: no %s, TAPRIX.NIG or TAPRIX.CHK"), options.folder.c_str(), source.record.c_str());
        return 1;
    }
    const RecordRead read = read_record(bytes);
    source.damaged_lines = read.damaged_lines;
    source.torn_tail = read.torn_tail;
    const Progress progress = gather_progress(read.items, {options.since_day, options.drill});
    if (options.html.empty()) {
        out = terminal_report(source, progress, state, unicode_bars);
        return 0;
    }
    if (!write_page(options.html, progress_page(source, progress, state), error)) return 1;
    // With "-" the page itself is on the standard output, and this message would end up mixed into
    // it.
    if (options.html != "-") out = formatted(tr("%s: the page is %s\n"), StatsCommand, options.html.c_str());
    return 0;
}

}  // namespace taprix
