// Splitting a DOS command tail into arguments.
#include "command_tail.h"

namespace {

// Tells whether c separates arguments outside a quoted stretch.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The arguments gathered so far, and the one being gathered.
struct gathering {
    char* text;      // where the next character goes
    char* argument;  // where the argument being gathered starts
    char** arguments;
    size_t count;
};

// Ends the argument being gathered, if it holds anything.
void end_argument(gathering& gathered) {
    if (gathered.text == gathered.argument)
        return;
    *gathered.text++ = '\0';
    gathered.arguments[gathered.count++] = gathered.argument;
    gathered.argument = gathered.text;
}

}  // namespace

size_t split_command_tail(const char* tail, char* text, char** arguments) {
    gathering gathered{text, text, arguments, 0};
    bool quoted = false;
    for (const char* p = tail; *p != '\0'; ++p) {
        if (p[0] == '\\' && p[1] == '"') {
            *gathered.text++ = '"';
            ++p;
        } else if (*p == '"') {
            // An opening quote ends what stands before it; a closing one ends the stretch.
            end_argument(gathered);
            quoted = !quoted;
        } else if (is_blank(*p) && !quoted) {
            end_argument(gathered);
        } else {
            *gathered.text++ = *p;
        }
    }
    end_argument(gathered);
    return gathered.count;
}
