// The faults a test build of a program is asked for: a comma-separated list of names.
#ifndef QUORBE_TESTS_FAULT_LIST_H
#define QUORBE_TESTS_FAULT_LIST_H

#include <cstring>

// Tells whether name is one of the comma-separated faults in list.
inline bool fault_listed(const char* list, const char* name) {
    size_t length = std::strlen(name);
    for (const char* p = list; *p != '\0'; p = std::strchr(p, ',') ? std::strchr(p, ',') + 1 : "")
        if (std::strncmp(p, name, length) == 0 && (p[length] == ',' || p[length] == '\0'))
            return true;
    return false;
}

#endif
