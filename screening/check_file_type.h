// File-type screening: judges the input by its extension before anything is written.
#ifndef QUORBE_SCREENING_CHECK_FILE_TYPE_H
#define QUORBE_SCREENING_CHECK_FILE_TYPE_H

// Returns when input_path has a text extension or the user agrees to go on; otherwise
// ends the program.
void check_file_type();

// Ends the program with the refusal that check_file_type gives an executable when target, the
// file that input_path's links lead to, has a refused extension; returns otherwise.
void check_link_target_type(const char* target);

#endif
