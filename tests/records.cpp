// Test support: every record a run of quorbe-tree writes is held to the forms its manual gives.
#include "support.h"

#include <algorithm>
#include <regex>

namespace {

// Gives a text with every character that means something to a regular expression escaped.
std::string escaped(const std::string& text) {
    static const std::regex special(R"re([.^$|()\[\]{}*+?\\])re");
    return std::regex_replace(text, special, "\\$&");
}

// Gives the regular expression of a form as the manual writes it: its placeholders (\fIname\fP)
// stand for what goes there, what would change for the kinds the manual lists.
std::string pattern_of(const std::string& form, const std::string& what) {
    std::string pattern;
    static const std::regex placeholder(R"re(\\fI([^\\]*)\\fP)re");
    std::string line = std::regex_replace(form, std::regex(R"re(\\-)re"), "-");
    size_t at = 0;
    for (std::sregex_iterator it(line.begin(), line.end(), placeholder), end; it != end; ++it) {
        pattern += escaped(line.substr(at, static_cast<size_t>(it->position()) - at));
        std::string name = (*it)[1].str();
        pattern += name == "N" ? "[0-9]+" : name == "what" ? what : "[\\s\\S]+";
        at = static_cast<size_t>(it->position() + it->length());
    }
    return pattern + escaped(line.substr(at));
}

// The forms of the records the manual gives, as regular expressions.
std::vector<std::regex> manual_forms() {
    std::string page = read_file(std::string(QUORBE_SOURCE_DIR) + "/doc/quorbe-tree.1");
    size_t start = page.find(".\\\" The records' forms");
    EXPECT_NE(start, std::string::npos) << "the manual gives no records' forms";
    std::vector<std::string> blocks;
    for (size_t at = start; blocks.size() < 2;) {
        size_t open = page.find(".nf\n", at);
        size_t close = page.find(".fi\n", open);
        if (open == std::string::npos || close == std::string::npos)
            break;
        blocks.push_back(page.substr(open + 4, close - open - 4));
        at = close;
    }
    std::vector<std::regex> forms;
    if (blocks.size() < 2)
        return forms;
    // The kinds: the alternatives of the second block's last line, after its "=".
    std::string kinds_line = blocks[1].substr(blocks[1].rfind("= ") + 2);
    kinds_line.pop_back();
    std::string kind;
    size_t from = 0;
    for (size_t bar; (bar = kinds_line.find(" | ", from)) != std::string::npos || from <= kinds_line.size();) {
        std::string one = kinds_line.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        kind += (kind.empty() ? "" : "|") + pattern_of(one, "");
        if (bar == std::string::npos)
            break;
        from = bar + 3;
    }
    std::string what = "(?:" + kind + ")(?:, (?:" + kind + "))*";
    size_t line_start = 0;
    for (size_t end; (end = blocks[0].find('\n', line_start)) != std::string::npos; line_start = end + 1)
        forms.emplace_back(pattern_of(blocks[0].substr(line_start, end - line_start), what));
    return forms;
}

}  // namespace

void expect_records_of_the_manual(const std::vector<std::string>& arguments, const run_result& result) {
    auto has = [&](const char* option) {
        return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
    };
    // A list gives names alone, and help and the version no records; usage errors give none.
    if (has("-l") || has("--list") || has("--help") || has("--version") || result.output.empty())
        return;
    static const std::vector<std::regex> forms = manual_forms();
    char end = has("-z") ? '\0' : '\n';
    for (size_t start = 0, stop; (stop = result.output.find(end, start)) != std::string::npos; start = stop + 1) {
        std::string record = result.output.substr(start, stop - start);
        bool known = std::any_of(forms.begin(), forms.end(),
                                 [&](const std::regex& form) { return std::regex_match(record, form); });
        EXPECT_TRUE(known) << "a record of no form the manual gives: " << record;
    }
}
