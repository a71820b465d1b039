// TAPRIX.CSV, the practice record: whatever a file holds, the reader takes
// only whole lines of the record, each of which the writer's form turns into
// one line that reads back as it is; and taprix-stats makes its report and
// its page from what was read.
#include <cstdint>
#include <string>
#include <string_view>

#include "companions/stats/page.h"
#include "companions/stats/progress.h"
#include "companions/stats/report.h"
#include "core/practice_record.h"
#include "support/fuzz_platform.h"

using namespace taprix;
using namespace taprix::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const RecordRead read = read_record(bytes);
    for (const RecordItem& item : read.items) {
        const std::string line = record_line(item);
        check(line.find('\n') == line.size() - 1, "a record line holds a line end");
        const RecordRead again = read_record(record_header() + line);
        check(again.items.size() == 1 && again.damaged_lines == 0 && !again.torn_tail,
              "a line the writer makes does not read back");
        if (again.items.size() == 1) check(record_line(again.items[0]) == line, "a line does not read back as it was");
    }
    const Progress progress = gather_progress(read.items, {});
    ReportSource source;
    source.folder = ".";
    source.record = "TAPRIX.CSV";
    source.record_found = true;
    terminal_report(source, progress, {}, true);
    progress_page(source, progress, {});
    return 0;
}
