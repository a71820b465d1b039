#include "companions/common/folder_parameters.h"

#include <cstring>
#include <string_view>

#include "companions/common/companion.h"
#include "core/prompts.h"
#include "platform/dos_files.h"

namespace taprix {

namespace {

// A number line as the program reads it: its first 77 characters, the rest
// passed over.
std::string number_line(InputFile& file) {
    std::string line;
    if (!file.read_line(line, 78)) return line;
    if (line.back() != '\n')
        for (int byte = file.get_byte(); byte >= 0 && byte != '\n'; byte = file.get_byte()) {
        }
    return line;
}

}  // namespace

bool read_folder_parameters(const std::string& folder, Settings& parameters, bool& found, std::string& problem) {
    parameters = Settings{};
    parameters.calibration = PacedCalibration;
    found = false;
    InputFile file;
    if (!file.open(folder.empty() ? std::string("TAPRIX.PAR") : folder + "/TAPRIX.PAR", FileMode::text)) {
        if (file.failure() == OpenFailure::missing) return true;
        problem = file.name_on_disk() + ": " +
                  (file.failure() == OpenFailure::not_regular ? tr("not a regular file")
                                                              : std::strerror(file.failure_error()));
        return false;
    }
    found = true;
    parameters.calibration = line_to_int32(number_line(file));
    std::string line = number_line(file);
    if (!line.empty()) {  // a file that ends before line 2 keeps the defaults
        parameters.tone_hz = line_to_int(line);
        parameters.speed_cpm = line_to_int(number_line(file));
        parameters.block_chars = line_to_int(number_line(file));
        parameters.block_count = line_to_int(number_line(file));
        parameters.char_kind = line_to_int(number_line(file));
        parameters.text_repeat = line_to_int(number_line(file));
        // The practice text's name ends at its line end (or a NUL), as the program reads it.
        file.read_line(line, 99);
        parameters.text_file_name = line.substr(0, line.find_first_of(std::string_view("\n\0", 2)));
    }
    if (parameters.speed_cpm == 0) parameters.speed_cpm = Settings{}.speed_cpm;
    return true;
}

}  // namespace taprix
