/*
 * Sets up translation and gives the companions their common way to refuse arguments.
 * start_companion has to run before the first tr call, since until then neither the locale nor the
 * catalog folder is set and the English text comes back.
 */
#include "companions/common/companion.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/system.h"

// Windows' C runtime has no gettext: there the companions speak English.
#if __has_include(<libintl.h>)
#include <libintl.h>
#define TAPRIX_HAVE_GETTEXT 1
#endif

namespace taprix {

#ifdef TAPRIX_HAVE_GETTEXT
namespace {

constexpr const char* catalog_domain = "taprix";

// share/locale beside bin/ when installed; locale/ beside the command in a build folder.
std::string catalog_folder() {
    namespace fs = std::filesystem;
    const fs::path folder = fs::u8path(program_folder());
    std::error_code error;
    const fs::path installed = folder.parent_path() / "share" / "locale";
    // The error_code form makes a missing or unreadable folder simply fall through to the one
    // beside the command.
    if (fs::is_directory(installed, error)) return installed.string();
    return (folder / "locale").string();
}

}  // namespace
#endif

void start_companion() {
    // A program starts in the "C" locale, where gettext translates nothing, so the environment's
    // locale must be taken first.
    std::setlocale(LC_ALL, "");
#ifdef TAPRIX_HAVE_GETTEXT
    bindtextdomain(catalog_domain, catalog_folder().c_str());
    textdomain(catalog_domain);
#endif
}

const char* tr(const char* english) {
#ifdef TAPRIX_HAVE_GETTEXT
    return dgettext(catalog_domain, english);
#else
    return english;
#endif
}

[[noreturn]] void refuse_arguments(std::string_view command, std::string_view problem) {
    // A string_view need not end in a NUL, so its length is passed as the precision.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
                 static_cast<int>(problem.size()), problem.data());
    // The translated text is itself the format, so a translation must keep the same %.*s and its
    // two arguments.
    std::fprintf(stderr, tr("Try '%.*s --help' for more information.\n"), static_cast<int>(command.size()),
                 command.data());
    std::exit(BadArgumentsStatus);
}

bool asks_for_help(std::string_view argument) { return argument == "--help" || argument == "-h"; }

}  // namespace taprix
