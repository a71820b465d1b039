// taprix-score: a copy typed in after copying on paper, marked against what
// was sent (the record's last item, an item by its time, or a text file).
#pragma once

#include <string>
#include <vector>

#include "companions/score/scoring.h"
#include "core/practice_record.h"

namespace taprix {

inline constexpr const char* ScoreCommand = "taprix-score";

struct ScoreOptions {
    std::string folder = ".";
    std::string item;    // the item's time, or the start of it; "" the last item
    std::string text;    // a text file sent instead of an item
    std::string copy;    // the copy's file; "" the standard input
    std::string record;  // the record named by the learner
    MarkingRule rule;
};

// The options of the command line (without the command's name); --help ends
// the command with status 0, an argument that cannot be used with status 2.
ScoreOptions parse_score_arguments(const std::vector<std::string>& arguments);
std::string score_usage();

// The item a copy is marked against: the last one of a drill that sounds a
// text (not the single-character check, not keyboard sounding) whose time
// starts with `time` ("" for any; "2026-05-01 07:12" as "2026-05-01T07:12").
// Null when none.
const RecordItem* item_to_score(const std::vector<RecordItem>& items, std::string time);

// The text the copy is marked against: the item's, its framing (HR HR BT
// before, AR after) left out unless the copy has it too.
std::string sent_text_of(const RecordItem& item, const std::string& copy, bool& framing_left_out);

// What was sent (as the sending's own description in `source`): read from the
// record or the text file. False, with one line in `error`, when there is none.
bool find_sent_text(const ScoreOptions& options, std::string& sent, const RecordItem*& item, std::string& error,
                    std::vector<RecordItem>& items);

// "Marked against the block drill's item of 2026-05-01 07:12:03", and the
// same for a text file.
std::string scored_item_line(const RecordItem& item);
std::string scored_file_line(const std::string& file);

// The report of a scored copy.
std::string score_report(const Score& score, const MarkingRule& rule, const std::string& source, bool framing_left_out);

}  // namespace taprix
