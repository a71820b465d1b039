// What every companion command of taprix shares: its words in the learner's
// language through the gettext catalogs (Japanese under a Japanese locale,
// English otherwise), --help, and one rule for arguments it cannot use.
#pragma once

#include <string>
#include <string_view>

namespace taprix {

// Exit status when the arguments cannot be used, as the program's own
// settings: nothing was read or written.
inline constexpr int BadArgumentsStatus = 2;

// Sets the locale from the environment and binds the catalogs beside the
// command: share/locale where it is installed, build/locale in a clone.
void start_companion();

// The words of the catalog for `english` (xgettext keyword: tr), or
// `english` itself where there is none.
const char* tr(const char* english);

// One line on stderr, "COMMAND: PROBLEM", a hint to --help, and exit status 2.
[[noreturn]] void refuse_arguments(std::string_view command, std::string_view problem);

// Whether `argument` asks for the usage ("--help" or "-h").
bool asks_for_help(std::string_view argument);

}  // namespace taprix
