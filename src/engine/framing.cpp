#include "engine/framing.h"

#include "core/prompts.h"
#include "platform/platform.h"

namespace taprix {

namespace {
constexpr int16_t FramingCharacters = 6;  // H, R, H, R, = and +; the blanks are not counted
}  // namespace

bool ask_framing(std::string_view question) {
    print_text(question);
    const int key = read_answer_key();
    return key == 'y' || key == 'Y';
}

void frame_text(std::string& text, int16_t& count) {
    text = "HR HR = " + text + " +";
    count = static_cast<int16_t>(count + FramingCharacters);
}

}  // namespace taprix
