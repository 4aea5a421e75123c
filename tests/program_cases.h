// What the end-to-end tests of the program share: texts, the fixture and the fault table.
#ifndef QUORBE_TESTS_PROGRAM_CASES_H
#define QUORBE_TESTS_PROGRAM_CASES_H

#include <string>
#include <utility>
#include <vector>

#include "support.h"

// Skip a test that needs what a POSIX-only build of the host does without, saying why.
#ifdef QUORBE_POSIX_ONLY
#define SKIP_WITHOUT_EXCHANGE() GTEST_SKIP() << "a POSIX-only build cannot exchange two names: it renames the work file"
#define SKIP_WITHOUT_ATTRIBUTES() GTEST_SKIP() << "a POSIX-only build carries no access lists or extended attributes"
#else
#define SKIP_WITHOUT_EXCHANGE() static_cast<void>(0)
#define SKIP_WITHOUT_ATTRIBUTES() static_cast<void>(0)
#endif

namespace program_cases {

inline const std::string SOURCE = "int main()\n{\n\tint a;\t\t/* note */   \n\treturn 0;\n}\n";
inline const std::string CONVERTED =
    dos_text("int main()\n{\n        int a;          /* note */\n        return 0;\n}\n");

using names = std::vector<std::string>;

// Each test runs in a scratch directory of its own.
class program_test : public testing::Test {
protected:
    run_result run(const std::vector<std::string>& arguments, const std::string& input = "") {
        return run_program(quorbe_binary(), arguments, in_dir(dir.path(), input));
    }
    scratch_dir dir;
};

// Three buffers' worth, so that a failure can come in the middle of the text; with more copies,
// a text large enough to be written in the background.
inline std::string repeated(const std::string& text, int copies = 1000) {
    std::string many;
    for (int i = 0; i < copies; ++i)
        many += text;
    return many;
}

// Copies of SOURCE that make a file of more than 5 MiB, which a second thread writes.
constexpr int LARGE_COPIES = 120000;

// Runs of the program with a host fault: what is printed and what each file then holds.
enum class holds { source, converted, appended, edited, foreign };

// Gives what a file that holds content holds, for a run on repeated(SOURCE, copies).
inline std::string held_text(holds content, int copies = 1000) {
    return content == holds::source      ? repeated(SOURCE, copies)
           : content == holds::converted ? repeated(CONVERTED, copies)
           : content == holds::appended  ? repeated(SOURCE, copies) + "appended\n"
           : content == holds::edited    ? "EDITED" + repeated(SOURCE, copies).substr(6)
                                         : std::string("foreign\n");
}

struct fault_case {
    const char* name;
    const char* fault;
    std::string output;  // after the progress line
    int status;
    std::vector<std::pair<std::string, holds>> files;  // every file left, by name
    bool needs_exchange = false;                       // what the row shows needs the exchange
};

inline void PrintTo(const fault_case& row, std::ostream* out) {
    *out << row.name;
}

using fault_test = scratch_test<fault_case>;

inline const std::string WORK_NAME = CURRENT_DIRECTORY_PREFIX + "TMP0.$$$";
inline const std::string REPLACE = "Oops!  Cannot replace NOTES.TXT; the converted text is in " + WORK_NAME + "\n\a";
inline const std::string WRITE = "Oops!  Cannot write work file " + WORK_NAME + "\n\a";

// Where the work file goes, seen through a rename that fails and names it.
struct work_case {
    const char* name;
    std::string input_path;          // relative to the scratch directory
    std::vector<std::string> taken;  // names that exist before the run
    std::string work_path;           // as the message shows it
    const char* faults = "rename";   // the host faults of the run; the replace always fails
};

inline void PrintTo(const work_case& row, std::ostream* out) {
    *out << row.name;
}

using work_name_test = scratch_test<work_case>;

}  // namespace program_cases

#endif
