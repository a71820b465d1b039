/*
 * Reads the command line of taprix-score, finds the text a copy is marked against, and words the
 * result. Options are parsed first; find_sent_text then takes the text from a file or from the
 * practice record, where item_to_score picks the item. sent_text_of comes after the copy has been
 * read, because the copy decides whether the framing stays in the sent text. The chosen item is a
 * pointer into the caller's `items`, so that vector must stay alive and unchanged while the item
 * is in use. score_report puts the finished Score into words.
 */
#include "companions/score/score_command.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "companions/common/arguments.h"
#include "companions/common/companion.h"
#include "companions/common/practice_files.h"
#include "platform/dos_files.h"

namespace taprix {

namespace {

// Both constants are matched against the item's text exactly, blanks included, and their lengths
// (8 and 2) say how much sent_text_of cuts off.
constexpr std::string_view FramingStart = "HR HR = ";
constexpr std::string_view FramingEnd = " +";

}  // namespace

std::string score_usage() {
    return tr("Usage: taprix-score [OPTION]... [FOLDER]\n"
              "Marks a copy, typed in after copying on paper, against what taprix sent:\n"
              "the last item of the practice record in FOLDER (the current folder unless given).\n"
              "The copy is read from the standard input (typed: end it with an empty line).\n"
              "\n"
              "  --item TIME    the item sent at TIME, or the last one whose time starts so\n"
              "                 (2026-05-01T07:12, or \"2026-05-01 07:12\")\n"
              "  --text FILE    mark against the text of FILE instead\n"
              "  --copy FILE    read the copy from FILE\n"
              "  --record FILE  read this record (default: TAPRIX_RECORD's file, or TAPRIX.CSV)\n"
              "  --rule W,M,E[,FULL]  exam marks: FULL (100) less W for each wrong, M for each\n"
              "                 missing and E for each extra character (default 1,1,1,100)\n"
              "  -h, --help     show this help and end\n");
}

ScoreOptions parse_score_arguments(const std::vector<std::string>& arguments) {
    ScoreOptions options;
    bool folder_given = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        std::string value;
        // Arguments are taken in order, so an unusable one standing before --help is refused
        // before the help is reached.
        if (asks_for_help(argument)) {
            std::fputs(score_usage().c_str(), stdout);
            std::exit(0);
        } else if (option_value(ScoreCommand, arguments, at, "--item", value)) {
            if (value.empty()) refuse_arguments(ScoreCommand, tr("--item needs a time"));
            options.item = value;
        } else if (option_value(ScoreCommand, arguments, at, "--text", value)) {
            if (value.empty()) refuse_arguments(ScoreCommand, tr("--text needs a file"));
            options.text = value;
        } else if (option_value(ScoreCommand, arguments, at, "--copy", value)) {
            if (value.empty()) refuse_arguments(ScoreCommand, tr("--copy needs a file"));
            options.copy = value;
        } else if (option_value(ScoreCommand, arguments, at, "--record", value)) {
            if (value.empty()) refuse_arguments(ScoreCommand, tr("--record needs a file"));
            options.record = value;
        } else if (option_value(ScoreCommand, arguments, at, "--rule", value)) {
            // options.rule keeps its defaults unless the whole value parses, since
            // parse_marking_rule writes it only on success.
            if (!parse_marking_rule(value, options.rule))
                refuse_arguments(ScoreCommand, tr("--rule wants three or four whole numbers, W,M,E[,FULL]: ") + value);
        } else if (argument.starts_with("-") && argument != "-") {
            // A lone "-" is let through here and ends up as the folder.
            refuse_arguments(ScoreCommand, tr("no such option: ") + argument);
        } else if (folder_given) {
            refuse_arguments(ScoreCommand, tr("one folder only: ") + argument);
        } else {
            options.folder = argument;
            folder_given = true;
        }
    }
    // Tested after the loop, so the order of the two options does not matter.
    if (!options.item.empty() && !options.text.empty())
        refuse_arguments(ScoreCommand, tr("--item and --text name two texts; give one"));
    return options;
}

// Searches from the end, so of several matching items the latest in the record wins. The result
// points into `items` and is lost when that vector changes.
const RecordItem* item_to_score(const std::vector<RecordItem>& items, std::string time) {
    // Index 10 is the place between date and time: "2026-05-01 07:12" becomes "2026-05-01T07:12".
    // A date alone has 10 characters and is left as it is.
    if (time.size() > 10 && time[10] == ' ') time[10] = 'T';
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (item->drill == DrillNames[2] || item->drill == DrillNames[4] || item->text.empty()) continue;
        // A prefix match: "2026-05-01" finds the last item of that day, and an empty time matches
        // whatever item comes first from the end.
        if (format_record_time(item->time).starts_with(time)) return &*item;
    }
    return nullptr;
}

std::string sent_text_of(const RecordItem& item, const std::string& copy, bool& framing_left_out) {
    framing_left_out = false;
    std::string text = item.text;
    // Looked at in its compared form, so "hr", full-width letters or leading blanks still count as
    // a copied framing.
    const std::vector<std::string> copied = comparable_characters(copy);
    const bool copied_framing = copied.size() >= 2 && copied[0] == "H" && copied[1] == "R";
    // The size test stops the two ends from sharing a blank: "HR HR = +" has 9 characters and
    // passes both the start and the end test, but 9 - 8 - 2 would wrap round as an unsigned
    // length.
    if (item.framing == "y" && !copied_framing && text.starts_with(FramingStart) && text.ends_with(FramingEnd) &&
        text.size() >= FramingStart.size() + FramingEnd.size()) {
        // For "HR HR = ABC +" this keeps 13 - 8 - 2 = 3 characters from index 8, "ABC".
        text = text.substr(FramingStart.size(), text.size() - FramingStart.size() - FramingEnd.size());
        framing_left_out = true;
    }
    return text;
}

bool find_sent_text(const ScoreOptions& options, std::string& sent, const RecordItem*& item, std::string& error,
                    std::vector<RecordItem>& items) {
    item = nullptr;
    std::string bytes, problem;
    bool missing = false;
    if (!options.text.empty()) {
        InputFile file;
        if (!file.open(options.text, FileMode::text)) {
            // Called for the wording of `problem` only; its result is not used.
            read_practice_file(options.text, bytes, problem, missing);
            error = std::string(ScoreCommand) + ": " + problem;
            return false;
        }
        sent.clear();
        for (int byte = file.get_byte(); byte >= 0; byte = file.get_byte()) sent.push_back(static_cast<char>(byte));
        return true;
    }
    const std::string record = practice_record_path(options.folder, options.record);
    if (!read_practice_file(record, bytes, problem, missing)) {
        error = std::string(ScoreCommand) + ": " + problem;
        return false;
    }
    // Filled before the search, as `item` will point into this vector; that is why the caller
    // supplies it.
    items = read_record(bytes).items;
    item = item_to_score(items, options.item);
    if (item == nullptr) {
        error = std::string(ScoreCommand) + ": " +
                (options.item.empty() ? formatted(tr("%s holds no item of a drill that sounds a text"), record.c_str())
                                      : formatted(tr("%s holds no such item: %s"), record.c_str(), options.item.c_str()));
        return false;
    }
    // Still with its framing; the caller passes the item to sent_text_of once the copy is known.
    sent = item->text;
    return true;
}

std::string scored_item_line(const RecordItem& item) {
    const char* drill = item.drill == DrillNames[0]   ? tr("the block drill")
                        : item.drill == DrillNames[1] ? tr("the pseudo-English drill")
                        : item.drill == DrillNames[3] ? tr("the text file drill")
                        : item.drill == DrillNames[5] ? tr("the word image drill")
                        : item.drill == DrillNames[6] ? tr("the word-length drill")
                                                      : tr("a drill");
    // Cuts after the seconds, as in "2026-05-01T07:12:03" (19 characters), then puts a blank in
    // place of the T at index 10.
    std::string time = format_record_time(item.time).substr(0, 19);
    time[10] = ' ';
    return formatted(tr("Marked against the item of %s at %s"), drill, time.c_str());
}

std::string scored_file_line(const std::string& file) { return formatted(tr("Marked against the text of %s"), file.c_str()); }

std::string score_report(const Score& score, const MarkingRule& rule, const std::string& source, bool framing_left_out) {
    std::string out = source + "\n";
    if (framing_left_out) out += std::string(tr("(the framing HR HR BT ... AR is left out, as the copy has none)")) + "\n";
    out += "\n" + marked_texts(score, tr("sent"), tr("copy"), 72);
    out += std::string(tr("^ wrong, - missing, + extra")) + "\n\n";
    out += formatted(tr("characters sent %d: right %d, wrong %d, missing %d, extra %d"), score.sent, score.right,
                     score.wrong, score.missing, score.extra) +
           "\n";
    // The percentage is of the characters sent, so extra characters leave it alone; they lower
    // only the exam marks below.
    out += formatted(tr("percent right: %.1f%%"), score.percent_right()) + "\n";
    out += formatted(tr("exam marks: %d of %d (%d off for each wrong, %d for each missing, %d for each extra character)"),
                     score.marks, rule.full, rule.wrong, rule.missing, rule.extra) +
           "\n";
    return out;
}

}  // namespace taprix
