/*
 * Carries one practice item at a time from its choices to its written line. Beginning fills the
 * pending slot, the sounding marks add its start and length, and ending empties the slot and hands
 * the line to the file. The calls must come in that order, since a mark or an end that finds no
 * pending item records nothing. The stop count taken at the start is compared again later, so that
 * a duration holding a stop is left out.
 */
#include "core/record_writer.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "core/records.h"
#include "platform/dos_files.h"
#include "platform/platform.h"

namespace taprix {

namespace {

std::optional<RecordItem> pending;
int64_t started_ns = 0;     // the moment its sounding began
int32_t stops_at_start = 0;  // stop_count() then
bool sounding_started = false;
int32_t last_repeat = 0;    // the repeat count of the item begun last
bool failure_said = false;

std::string write_problem(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return "書き込み権限なし";
    case EROFS: return "読み取り専用";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return "ディスクに空きがありません";
    case EISDIR: return "フォルダです";
    case EINVAL: return "通常のファイルではありません";
    case EWOULDBLOCK: return "ほかのプログラムが使用中";
    default: return std::strerror(error);
    }
}

void write_item(const RecordItem& item) {
    const std::string& file = practice_record_file();
    if (file.empty()) return;
    const int error = append_whole_line(file, record_header(), record_line(item));
    if (error == 0 || failure_said) return;
    failure_said = true;
    print_format("\n練習の記録 [%s] に書き込めません(%s)。記録せずに続けます\n", file.c_str(),
                 write_problem(error).c_str());
    hold_message();  // a screen clear may follow at once
}

}  // namespace

void begin_record_item(RecordItem item, bool again) {
    item.cpm = settings.speed_cpm;
    item.tone_hz = settings.tone_hz;
    // last_repeat is kept apart from the item because ending it empties the slot: a fresh item
    // gets 0, sounding it twice more gives 1, then 2.
    item.repeat = again ? last_repeat + 1 : 0;
    last_repeat = item.repeat;
    pending = std::move(item);
    sounding_started = false;
}

// The pointer leads into the pending slot, so it must not be used after end_record_item or
// reset_record_writer.
RecordItem* record_item() { return pending ? &*pending : nullptr; }

void mark_sounding_start() {
    if (!pending) return;
    pending->time = local_time();
    started_ns = moment_ns();
    stops_at_start = stop_count();
    sounding_started = true;
}

int64_t mark_sounding_end() {
    const int64_t now = moment_ns();
    if (pending && sounding_started) {
        if (stop_count() == stops_at_start)
            pending->sound_ms = rounded_ms(now - started_ns);
        else
            pending->sound_ms.reset();
    }
    return now;
}

void end_record_item(std::string_view end, bool paused, int64_t ended_ns) {
    if (!pending) return;
    RecordItem item = std::move(*pending);
    pending.reset();
    item.end = std::string(end);
    item.paused = paused;
    if (sounding_started && stop_count() == stops_at_start) item.item_ms = rounded_ms(ended_ns - started_ns);
    if (!sounding_started) return;  // begun but never sounded: no item
    write_item(item);
}

// Halves go away from zero on both sides: 1'500'000 ns gives 2 and -1'500'000 gives -2.
int64_t rounded_ms(int64_t ns) { return ns >= 0 ? (ns + 500'000) / 1'000'000 : -((-ns + 500'000) / 1'000'000); }

void reset_record_writer() {
    pending.reset();
    sounding_started = false;
    last_repeat = 0;
    failure_said = false;
}

}  // namespace taprix
