// What the companion commands share to read their command lines and to put
// their messages together.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace taprix {

// When arguments[at] is the option `name`, as "--name VALUE" or
// "--name=VALUE": its value, with `at` moved past it. An option without its
// value refuses the arguments (exit status 2) in the command's name.
bool option_value(std::string_view command, const std::vector<std::string>& arguments, std::size_t& at,
                  const std::string& name, std::string& value);

// printf into a string, for the messages whose formats the catalogs give.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace taprix
