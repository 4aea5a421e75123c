// The patterns of --exclude, matched the same way on every host.
#ifndef QUORBE_TREE_EXCLUDE_H
#define QUORBE_TREE_EXCLUDE_H

#include <string>
#include <vector>

// Tells whether a pattern matches text: * and ? match within one part between slashes, **/ any
// number of whole folders, /** at the end all below, and every other character itself (its case
// aside where fold_case is set).
bool pattern_matches(const char* pattern, const char* text, bool fold_case);

// Tells whether an entry is excluded by one of the patterns: one without a slash matches its name,
// at any depth; one with a slash matches its path below the root named (parts joined by slashes,
// a leading slash of the pattern dropped); one that ends in a slash matches directories alone.
bool excluded(const std::vector<std::string>& patterns, const std::string& path, const std::string& name,
              bool directory, bool fold_case);

#endif
