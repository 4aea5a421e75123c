// The patterns of --exclude: a matcher of its own, as fnmatch(3) has no **, and the C library's
// differs from host to host.
#include "tree/exclude.h"

#include <cstring>
#include <vector>

namespace {

// Gives c in lower case when it is a letter A to Z and case is folded.
char folded(char c, bool fold_case) {
    return fold_case && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool pattern_matches(const char* pattern, const char* text, bool fold_case) {
    // A table over both positions, filled from the ends: at[i][j] tells whether the pattern from i
    // matches the text from j. Each place is filled once from places already filled, so a match
    // takes pattern × text steps, whatever its stars.
    size_t pattern_size = std::strlen(pattern);
    size_t text_size = std::strlen(text);
    size_t width = text_size + 1;
    std::vector<char> at((pattern_size + 1) * width, 0);
    auto cell = [&](size_t i, size_t j) -> char& { return at[i * width + j]; };
    // Where the part of the text from each place ends: at its next slash, or the text's end.
    std::vector<size_t> next_slash(width, text_size);
    for (size_t j = text_size; j-- > 0;)
        next_slash[j] = text[j] == '/' ? j : next_slash[j + 1];
    cell(pattern_size, text_size) = 1;
    for (size_t i = pattern_size; i-- > 0;) {
        const char* rest = pattern + i;
        for (size_t j = text_size + 1; j-- > 0;) {
            bool matched;
            if (std::strncmp(rest, "**/", 3) == 0) {
                // No folder, or one more folder, then the rest.
                matched = cell(i + 3, j) || (next_slash[j] < text_size && cell(i, next_slash[j] + 1));
            } else if (std::strcmp(rest, "**") == 0) {
                matched = true;
            } else if (*rest == '*') {
                matched = cell(i + 1, j) || (j < text_size && text[j] != '/' && cell(i, j + 1));
            } else if (j == text_size) {
                matched = false;
            } else if (*rest == '?') {
                matched = text[j] != '/' && cell(i + 1, j + 1);
            } else {
                matched = folded(*rest, fold_case) == folded(text[j], fold_case) && cell(i + 1, j + 1);
            }
            cell(i, j) = matched ? 1 : 0;
        }
    }
    return cell(0, 0) != 0;
}

bool excluded(const std::vector<std::string>& patterns, const std::string& path, const std::string& name,
              bool directory, bool fold_case) {
    for (std::string pattern : patterns) {
        bool directories_only = pattern.size() > 1 && pattern.back() == '/';
        if (directories_only)
            pattern.pop_back();
        if (directories_only && !directory)
            continue;
        bool by_path = pattern.find('/') != std::string::npos;
        if (by_path && pattern[0] == '/')
            pattern.erase(0, 1);
        if (pattern_matches(pattern.c_str(), by_path ? path.c_str() : name.c_str(), fold_case))
            return true;
    }
    return false;
}
