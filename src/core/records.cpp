/*
 * Defines the global records and two ways back to their initial values: one replaces all of them
 * and clears the record writer, the other resets only the drill parameters in place.
 */
#include "core/records.h"

#include "core/record_writer.h"

namespace taprix {

Settings settings;
WeakCharList weak_chars;
WordIndex word_index;
WordCheckFlags word_flags;
TextLineIndex text_lines;

void reset_records() {
    settings = Settings{};
    weak_chars = WeakCharList{};
    word_index = WordIndex{};
    word_flags = WordCheckFlags{};
    text_lines = TextLineIndex{};
    reset_record_writer();
}

void set_default_parameters() {
    // Taking the values from a fresh Settings keeps them the same as the struct's initial ones.
    const Settings defaults;
    settings.block_chars = defaults.block_chars;
    settings.block_count = defaults.block_count;
    settings.speed_cpm = defaults.speed_cpm;
    settings.char_kind = defaults.char_kind;
    settings.tone_hz = defaults.tone_hz;
    settings.text_repeat = defaults.text_repeat;
    settings.printer_keying = defaults.printer_keying;
}

}  // namespace taprix
