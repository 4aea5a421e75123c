// The manual page: clean for groff, and in step with every message the program can print.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support.h"

namespace {

const std::string PAGE = std::string(QUORBE_SOURCE_DIR) + "/doc/quorbe.1";
const std::string TREE_PAGE = std::string(QUORBE_SOURCE_DIR) + "/doc/quorbe-tree.1";
const std::string GROFF = "/usr/bin/groff";

// Gives the page as a terminal shows it, without bold or underlining; for_windows gives the
// Windows build's manual, which its ZIP holds.
std::string rendered_page(bool for_windows = false, const std::string& page = PAGE) {
    run_result result =
        run_program(GROFF, {"-man", "-Tascii", "-P-c", "-P-b", "-P-o", "-P-u", for_windows ? "-rW1" : "-rW0", page});
    EXPECT_EQ(result.status, 0) << result.errors;
    return result.output;
}

// Gives each string literal that source passes to print_message, with its escapes undone.
std::vector<std::string> printed_texts(const std::string& source) {
    std::vector<std::string> texts;
    std::string code = read_file(source);
    static const std::regex call(R"re(print_message\(\s*"((?:[^"\\]|\\.)*)")re");
    for (std::sregex_iterator it(code.begin(), code.end(), call), end; it != end; ++it) {
        std::string text;
        const std::string literal = (*it)[1];
        for (size_t i = 0; i < literal.size(); ++i) {
            if (literal[i] != '\\') {
                text += literal[i];
                continue;
            }
            char escaped = literal[++i];
            text += escaped == 'n' ? '\n' : escaped == 'a' ? '\a' : escaped;
        }
        texts.push_back(text);
    }
    return texts;
}

// Cuts a message into the pieces between its %s, line feeds and BELs, without outer blanks.
std::vector<std::string> fixed_pieces(const std::string& message) {
    std::vector<std::string> pieces;
    static const std::regex cut("%s|\n|\a");
    for (std::sregex_token_iterator it(message.begin(), message.end(), cut, -1), end; it != end; ++it) {
        std::string piece = *it;
        piece.erase(0, piece.find_first_not_of(' '));
        piece.erase(piece.find_last_not_of(' ') + 1);
        if (!piece.empty())
            pieces.push_back(piece);
    }
    return pieces;
}

TEST(manual, groff_finds_nothing_to_warn_about) {
    run_result result = run_program(GROFF, {"-man", "-ww", "-z", PAGE});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
}

TEST(manual, has_every_section) {
    std::string page = rendered_page();
    for (const char* section :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "DIAGNOSTICS", "FILES", "EXAMPLES", "CAVEATS", "SEE ALSO"})
        EXPECT_NE(page.find("\n" + std::string(section) + "\n"), std::string::npos) << section;
}

TEST(manual, groff_finds_nothing_to_warn_about_in_the_windows_manual) {
    run_result result = run_program(GROFF, {"-man", "-ww", "-z", "-rW1", PAGE});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
}

// A source file whose messages a manual must show, and which manual.
struct message_case {
    const char* name;
    const char* source;
    bool for_windows;
};

void PrintTo(const message_case& row, std::ostream* out) {
    *out << row.name;
}

class manual_message_test : public testing::TestWithParam<message_case> {};

// Every piece of every message of the source file appears in the page as it is printed.
TEST_P(manual_message_test, shows_every_message) {
    std::string page = rendered_page(GetParam().for_windows);
    std::vector<std::string> messages = printed_texts(std::string(QUORBE_SOURCE_DIR) + "/" + GetParam().source);
    EXPECT_FALSE(messages.empty());
    for (const auto& message : messages)
        for (const auto& piece : fixed_pieces(message))
            EXPECT_NE(page.find(piece), std::string::npos) << "missing from the page: " << piece;
}

INSTANTIATE_TEST_SUITE_P(sources, manual_message_test,
                         testing::Values(message_case{"app", "app/driver.cpp", false},
                                         message_case{"screening", "screening/check_file_type.cpp", false},
                                         message_case{"app_on_windows", "app/driver.cpp", true},
                                         message_case{"screening_on_windows", "screening/check_file_type.cpp", true}),
                         row_name());

// The version stands in one place, the project's; the banner, the manual and the changelog
// must say the same.
TEST(version, is_the_same_everywhere) {
    run_result banner = run_program(quorbe_binary(), {});
    EXPECT_NE(banner.output.find(" Quorbe " QUORBE_VERSION_MAJOR_MINOR " "), std::string::npos) << banner.output;
    std::string manual = read_file(std::string(QUORBE_SOURCE_DIR) + "/doc/quorbe.1");
    static const std::regex header("\n\\.TH QUORBE 1 \"[^\"]*\" \"Quorbe ([0-9.]+)\"");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(manual, found, header)) << manual.substr(0, 200);
    EXPECT_EQ(found[1].str(), QUORBE_VERSION_MAJOR_MINOR);
    std::string changelog = read_file(std::string(QUORBE_SOURCE_DIR) + "/doc/changelog");
    EXPECT_EQ(changelog.substr(0, changelog.find('\n')), "quorbe (" QUORBE_VERSION ") unstable; urgency=medium");
}

TEST(manual, lists_every_extension) {
    std::string page = rendered_page();
    std::string code = read_file(std::string(QUORBE_SOURCE_DIR) + "/screening/check_file_type.cpp");
    static const std::regex extension(R"re("(\.[A-Z]+)")re");
    int found = 0;
    for (std::sregex_iterator it(code.begin(), code.end(), extension), end; it != end; ++it, ++found)
        EXPECT_TRUE(std::regex_search(page, std::regex("\\" + (*it)[1].str() + "[^A-Z]"))) << (*it)[1];
    EXPECT_EQ(found, 24);
}

// The companion's manual: clean for groff in both renderings, and naming every reason for a
// skip and every kind of line the program reports, in words as it prints them.
TEST(tree_manual, shows_every_reason_and_report) {
    std::string code;
    for (const char* source : {"walk.cpp", "screen.cpp", "check.cpp", "jobs.cpp", "report.cpp", "git.cpp"})
        code += read_file(std::string(QUORBE_SOURCE_DIR) + "/tree/" + source);
    // A reason is what skip is given, what a file's first bytes make it, or what git's answers do.
    static const std::regex reason(
        R"re((?:skip\(run, path, |case start_kind::[a-z0-9]+: return |\[\] = (?="git: ))"([^"]*)")re");
    static const std::regex line(R"re("((?:[a-z]+ )?[a-z]+): ")re");
    std::set<std::string> pieces;
    for (std::sregex_iterator it(code.begin(), code.end(), reason), end; it != end; ++it)
        for (const auto& piece : fixed_pieces((*it)[1].str()))
            pieces.insert(piece);
    for (std::sregex_iterator it(code.begin(), code.end(), line), end; it != end; ++it)
        pieces.insert((*it)[1].str() + ":");
    EXPECT_GE(pieces.size(), 12u);
    // Every message of its own, and the summaries, in the words it prints them.
    std::string all_code;
    for (const char* source : {"walk.cpp", "screen.cpp", "check.cpp", "jobs.cpp", "report.cpp", "options.cpp",
                               "tree.cpp", "git.cpp", "git_repository.cpp"})
        all_code += read_file(std::string(QUORBE_SOURCE_DIR) + "/tree/" + source);
    static const std::regex message(
        R"re("((?:Oops!  |quorbe-tree: |git cannot |could not be started: |ended by signal |ended with status )[^"]*)")re");
    size_t messages = 0;
    for (std::sregex_iterator it(all_code.begin(), all_code.end(), message), end; it != end; ++it, ++messages)
        for (const auto& piece : fixed_pieces(std::regex_replace((*it)[1].str(), std::regex("%zu|%d|\\\\n"), "%s")))
            pieces.insert(std::regex_replace(piece, std::regex("  +"), " "));
    EXPECT_GE(messages, 18u);
    for (bool for_windows : {false, true}) {
        run_result checked = run_program(GROFF, {"-man", "-ww", "-z", for_windows ? "-rW1" : "-rW0", TREE_PAGE});
        EXPECT_EQ(checked.status, 0);
        EXPECT_EQ(checked.errors, "");
        // The page is not hyphenated: a reason cut at a line's end is joined again by a blank.
        std::string page = std::regex_replace(rendered_page(for_windows, TREE_PAGE), std::regex("\\s*\n\\s*"), " ");
        page = std::regex_replace(page, std::regex("  +"), " ");
        for (const auto& piece : pieces)
            EXPECT_NE(page.find(piece), std::string::npos) << "missing from the page: " << piece;
    }
}

}  // namespace
