// Splitting a DOS command tail into arguments.
#include "command_tail.h"

namespace {

// Tells whether c separates arguments outside a quoted stretch.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Ends the argument being gathered, if it holds anything.
void end_argument(std::vector<std::string>& arguments, std::string& argument) {
    if (!argument.empty())
        arguments.push_back(argument);
    argument.clear();
}

}  // namespace

std::vector<std::string> split_command_tail(const char* tail) {
    std::vector<std::string> arguments;
    std::string argument;
    bool quoted = false;
    for (const char* p = tail; *p != '\0'; ++p) {
        if (p[0] == '\\' && p[1] == '"') {
            argument += '"';
            ++p;
        } else if (*p == '"') {
            // An opening quote ends what stands before it; a closing one ends the stretch.
            end_argument(arguments, argument);
            quoted = !quoted;
        } else if (is_blank(*p) && !quoted) {
            end_argument(arguments, argument);
        } else {
            argument += *p;
        }
    }
    end_argument(arguments, argument);
    return arguments;
}
