// The tree companion: converts or checks every text file under the paths it is given.
#ifndef QUORBE_TREE_TREE_H
#define QUORBE_TREE_TREE_H

#include <cstddef>

// Converts, or with --check compares, the files that the count arguments lead to, and ends the
// program: 0 when every file taken was converted or clean, 1 when one was not or would change,
// 2 for bad usage.
[[noreturn]] void run_tree(char** arguments, size_t count);

#endif
