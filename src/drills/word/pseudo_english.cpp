#include "drills/word/pseudo_english.h"

#include <optional>
#include <string>
#include <utility>

#include "core/prompts.h"
#include "core/record_writer.h"
#include "core/records.h"
#include "drills/word/word_drill_text.h"
#include "drills/word/word_index.h"
#include "engine/framing.h"
#include "engine/speed.h"
#include "platform/platform.h"

namespace taprix {

namespace {

constexpr std::size_t LengthLineCapacity = 80;
constexpr int16_t LongestRequest = 500;
constexpr int PromptSeconds = 5;

// Words not given before, until their characters reach `wanted`. False when
// TAPRIX.DT cannot be opened (no word is drawn then).
bool make_text(int16_t wanted, std::string& text, int16_t& count) {
    int picks = 0;
    const auto next_word = [&](int16_t so_far) -> std::optional<int32_t> {
        // A list of empty words only would never reach the request: once as many
        // words as the list holds have added nothing, the text ends as it stands.
        if (so_far >= wanted || (so_far <= 0 && picks >= word_index.word_count)) return std::nullopt;
        ++picks;
        return word_index.word_offsets[static_cast<std::size_t>(pick_unused_word())];
    };
    return join_words("TAPRIX.DT", next_word, text, count);
}

}  // namespace

int16_t pseudo_english_drill() {
    clear_screen();
    print_text("\n文字数(最大500字)は？");
    const int16_t wanted = line_to_int(read_line(LengthLineCapacity));
    if (wanted < 1 || wanted > LongestRequest) return 0;
    const bool framed = ask_framing(WordFramingQuestion);
    clear_screen();

    std::string text;  // grows as needed: the last word may run past the request
    int16_t count = 0;
    for (;;) {
        if (!make_text(wanted, text, count)) {
            word_file_vanished("taprix.dt");
            return 0;
        }
        if (framed) frame_text(text, count);
        int soundings = 0;
        const auto sound = [&] {
            RecordItem item;
            item.drill = "pseudo-english";
            item.size = std::to_string(wanted);
            item.framing = framed ? "y" : "n";
            begin_record_item(std::move(item), soundings++ > 0);
            send_and_report_speed(text, count);
            print_format("(%d/%d)\n", word_flags.used_count, word_index.word_count);
        };
        if (!repeat_while_r(sound, PromptSeconds, "\n<< Pause >>")) return 0;
    }
}

}  // namespace taprix
