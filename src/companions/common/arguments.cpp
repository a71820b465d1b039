/*
 * Matches one option at a time and formats message text; option_value leaves the index on the last
 * argument it used, whichever spelling was given.
 */
#include "companions/common/arguments.h"

#include <cstdarg>
#include <cstdio>

#include "companions/common/companion.h"

namespace taprix {

bool option_value(std::string_view command, const std::vector<std::string>& arguments, std::size_t& at,
                  const std::string& name, std::string& value) {
    const std::string& argument = arguments[at];
    if (argument == name) {
        if (at + 1 >= arguments.size()) refuse_arguments(command, name + tr(" needs a value"));
        value = arguments[++at];
        return true;
    }
    // The "=" keeps a longer option with the same beginning from matching; "--name=" gives an
    // empty value.
    if (argument.starts_with(name + "=")) {
        value = argument.substr(name.size() + 1);
        return true;
    }
    return false;
}

std::string formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    // Measuring uses up its argument list, so it works on a copy and the original serves the
    // second pass.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace taprix
