// The patterns of --exclude: a matcher of its own, as fnmatch(3) has no **, and the C library's
// differs from host to host.
#include "tree/exclude.h"

#include <cstring>

namespace {

// Gives c in lower case when it is a letter A to Z and case is folded.
char folded(char c, bool fold_case) {
    return fold_case && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool pattern_matches(const char* pattern, const char* text, bool fold_case) {
    for (;;) {
        if (*pattern == '\0')
            return *text == '\0';
        if (std::strncmp(pattern, "**/", 3) == 0) {
            // No folder, or one more folder, then the rest.
            if (pattern_matches(pattern + 3, text, fold_case))
                return true;
            const char* slash = std::strchr(text, '/');
            if (slash == nullptr)
                return false;
            text = slash + 1;
            continue;
        }
        if (std::strcmp(pattern, "**") == 0)
            return true;
        if (*pattern == '*') {
            for (const char* rest = text;; ++rest) {
                if (pattern_matches(pattern + 1, rest, fold_case))
                    return true;
                if (*rest == '\0' || *rest == '/')
                    return false;
            }
        }
        if (*text == '\0')
            return false;
        if (*pattern == '?') {
            if (*text == '/')
                return false;
        } else if (folded(*pattern, fold_case) != folded(*text, fold_case)) {
            return false;
        }
        ++pattern;
        ++text;
    }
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
