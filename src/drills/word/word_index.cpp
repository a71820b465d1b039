#include "drills/word/word_index.h"

#include "core/random.h"
#include "platform/platform.h"

namespace taprix {

int index_records(InputFile& file, std::array<int32_t, WordTableSize>& offsets) {
    int count = 0;
    int64_t position = 0;  // wide: a long file without NULs cannot overflow it
    for (;;) {
        if (count >= WordTableSize) return -1;
        offsets[static_cast<std::size_t>(count)] = static_cast<int32_t>(position);
        ++count;
        int byte = 0;
        while ((byte = file.get_byte()) > 0) ++position;
        if (byte < 0) break;
        ++position;  // the NUL
    }
    // The last entry marks the place after the last NUL, not a word.
    return count - 1;
}

int16_t load_word_index() {
    InputFile file;
    if (!file.open("TAPRIX.DT", FileMode::binary)) {
        print_text("データファイル[taprix.dt]が見つかりません");
        end_program();
    }
    print_text("しばらくお待ちください\n");
    const int count = index_records(file, word_index.word_offsets);
    file.close();
    if (count < 0) {
        print_text("単語数が多すぎます。\n");
        end_program();
    }
    if (count < MinimumWords) {
        print_text("単語データは３０個以上定義してください\n");
        end_program();
    }
    word_index.word_count = static_cast<int16_t>(count);
    return 0;
}

int16_t pick_unused_word() {
    const int count = word_index.word_count;
    if (count <= 0) return 0;  // no index built: nothing to draw from
    // Flags saved against another word file may leave no word free; the draw
    // below would then never end, so start afresh as a clearing would.
    bool any_free = false;
    for (int k = 0; k < count && !any_free; ++k) any_free = word_flags.used[static_cast<std::size_t>(k)] == 0;
    if (!any_free) {
        word_flags.used.fill(0);
        word_flags.used_count = 0;
    }
    int k = 0;
    do {
        k = rand() % count;
    } while (word_flags.used[static_cast<std::size_t>(k)] != 0);
    word_flags.used[static_cast<std::size_t>(k)] = 1;
    ++word_flags.used_count;
    if (word_flags.used_count > count - FreeWordsKept) {
        word_flags.used.fill(0);
        word_flags.used_count = 0;
    }
    return static_cast<int16_t>(k);
}

void read_word(InputFile& file, int32_t offset, std::string& word) {
    word.clear();
    if (!file.seek(offset)) return;
    int byte = 0;
    while ((byte = file.get_byte()) > 0)
        if (word.size() < WordCapacity - 1) word.push_back(static_cast<char>(byte));
}

}  // namespace taprix
