// The Japanese manual page is written by hand beside the English one; a
// section, a setting, an option or a record column added to one is easily
// missed in the other. Their words differ, so what is compared is what both
// keep alike: the outline of sections and the program's own names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/practice_record.h"
#include "support/test_files.h"

namespace taprix {

namespace {

struct Page {
    std::vector<std::string> headings;  // ".SH NAME", ".SS Framing", ... in order
    std::set<std::string> names;        // settings, files, commands and options it names
    std::set<std::string> tags;         // the words of the tags of its .TP paragraphs
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
    // again. `from` must not be empty: it would match at every place and the loop would not end.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

Page read_page(const std::string& name) {
    const auto path = testing::bundled_data_folder().parent_path() / "doc" / name;
    const std::string source = testing::read_file(path);
    // An unreadable page still comes back as an empty Page, and two empty pages would compare
    // equal; this expectation is what fails then.
    EXPECT_FALSE(source.empty()) << path;
    Page page;
    std::string text;
    std::istringstream lines(source);
    bool tag_next = false;
    for (std::string line; std::getline(lines, line);) {
        // Roff comments are skipped before tag_next is looked at, so one standing between .TP and
        // its tag does not use up the tag.
        if (line.rfind(".\\\"", 0) == 0) continue;
        // Done before anything is collected: an option written \-\-rule must read --rule for the
        // name pattern to find it.
        line = replaced(line, "\\-", "-");
        if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) page.headings.push_back(line);
        // Font escapes are still in the line here, so \fBsound_ms\fR gives f, sound_ms and f. The
        // stray letters do no harm, as tags is only searched for column names.
        if (tag_next) {
            static const std::regex word("[a-z_]+");
            for (std::sregex_iterator it(line.begin(), line.end(), word), end; it != end; ++it)
                page.tags.insert(it->str());
        }
        tag_next = line == ".TP";
        text += line + '\n';
    }
    // An escape becomes a blank, not nothing. In \fBtaprix-stats the B would otherwise touch the
    // name and the pattern below would refuse it.
    static const std::regex escape(R"(\\f[BIRP]|\\[~:])");
    text = std::regex_replace(text, escape, " ");
    // Group 1 takes the line's start or a character that is neither a word character nor a hyphen,
    // as this regex grammar has no lookbehind; group 2 is the name alone.
    static const std::regex program_name(
        R"((^|[^\w-])(--[a-z][a-z-]*|TAPRIX[._][A-Z0-9_]+|taprix(-[a-z]+)+|taprixdt\.[0-9]+|[A-Z]+_[A-Z_]+|LANG(UAGE)?\b))");
    for (std::sregex_iterator it(text.begin(), text.end(), program_name), end; it != end; ++it)
        page.names.insert((*it)[2].str());
    return page;
}

std::string side_by_side(const std::vector<std::string>& english, const std::vector<std::string>& japanese) {
    std::string out;
    for (std::size_t i = 0; i < std::max(english.size(), japanese.size()); ++i) {
        std::string left = i < english.size() ? english[i] : "";
        // Pads to 40 columns but never cuts a longer heading.
        left.resize(std::max<std::size_t>(left.size(), 40), ' ');
        out += left + (i < japanese.size() ? japanese[i] : "") + '\n';
    }
    return out;
}

std::vector<std::string> levels(const std::vector<std::string>& headings) {
    std::vector<std::string> out;
    // Only .SH or .SS is kept, since the words after it are in two languages.
    for (const auto& heading : headings) out.push_back(heading.substr(0, 3));
    return out;
}

std::string missing(const std::set<std::string>& from, const std::set<std::string>& in) {
    std::string out;
    for (const auto& name : from)
        if (in.count(name) == 0) out += " " + name;
    return out;
}

}  // namespace

TEST(ManualPages, HaveTheSameSectionsInTheSameOrder) {
    const Page english = read_page("taprix.1"), japanese = read_page("taprix.ja.1");
    EXPECT_EQ(levels(english.headings), levels(japanese.headings))
        << "taprix.1 and taprix.ja.1 side by side:\n"
        << side_by_side(english.headings, japanese.headings);
}

TEST(ManualPages, NameTheSameSettingsFilesCommandsAndOptions) {
    const Page english = read_page("taprix.1"), japanese = read_page("taprix.ja.1");
    // If the pattern stopped matching, both sets would be empty and the two comparisons below
    // would pass; these known names rule that out.
    for (const char* expected : {"TAPRIX_RECORD", "TAPRIX.CSV", "taprix-stats", "--rule", "LANGUAGE"})
        EXPECT_EQ(english.names.count(expected), 1u) << expected;
    EXPECT_EQ(missing(english.names, japanese.names), "") << "named in taprix.1 only";
    EXPECT_EQ(missing(japanese.names, english.names), "") << "named in taprix.ja.1 only";
}

TEST(ManualPages, BothDescribeEveryColumnOfThePracticeRecord) {
    std::string header = record_header();
    // Without this cut the last column's name would carry the line end and match no tag.
    header = header.substr(0, header.find('\r'));
    std::set<std::string> columns;
    std::istringstream fields(header);
    for (std::string column; std::getline(fields, column, ',');) columns.insert(column);
    ASSERT_GT(columns.size(), 20u);
    for (const char* name : {"taprix.1", "taprix.ja.1"})
        EXPECT_EQ(missing(columns, read_page(name).tags), "") << "columns without a paragraph of their own in " << name;
}

}  // namespace taprix
