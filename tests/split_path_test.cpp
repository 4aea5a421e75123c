// Splitting DOS paths: drives, both separators, the length limits and the special final parts.
#include <gtest/gtest.h>

#include "dos/split_path.h"
#include "support.h"

namespace {

// Runs split_path over a table of paths and compares the drive, directory, name and extension it
// gives with those in the row. The one test body makes non-fatal checks, so a failing row reports
// each part that is wrong. Rows share no state, and each becomes a test named after its own name
// field.
struct split_case {
    const char* name;
    std::string path;
    const char* drive;
    std::string directory;
    const char* file_name;
    const char* extension;
};

// GoogleTest finds this overload through the namespace of split_case, so a failure shows the row's
// name instead of a dump of its bytes.
void PrintTo(const split_case& row, std::ostream* out) {
    *out << row.name;
}

class split_path_test : public testing::TestWithParam<split_case> {};

TEST_P(split_path_test, gives_each_part) {
    const split_case& row = GetParam();
    path_parts parts = split_path(row.path.c_str());
    // EXPECT_STREQ compares characters, where EXPECT_EQ on two char pointers would compare
    // addresses. The directory can use EXPECT_EQ because the row holds it as a std::string.
    EXPECT_STREQ(parts.drive, row.drive);
    EXPECT_EQ(parts.directory, row.directory);
    EXPECT_STREQ(parts.name, row.file_name);
    EXPECT_STREQ(parts.extension, row.extension);
}

// Five characters longer than the 65 that the directory part keeps, so its row shows the cut while
// F.C after the separator is still found.
const std::string long_directory(70, 'd');

// Lengths decide several rows. NOTES.TXT.BAK splits at its last dot, and the name NOTES.TXT is
// then cut to eight characters, NOTES.TX. An extension's four characters include the dot. With 75
// p's, the 80 characters that count end after /FILE, so no extension is left. With two blanks and
// 74 q's, they end after /NAME. and leave just the dot; had the blanks counted, they would end at
// /NAM.
INSTANTIATE_TEST_SUITE_P(
    paths, split_path_test,
    testing::Values(split_case{"plain_name", "NOTES.TXT", "", "", "NOTES", ".TXT"},
                    split_case{"empty", "", "", "", "", ""},
                    split_case{"drive_and_directory", "C:\\SRC\\MAIN.C", "C:", "\\SRC\\", "MAIN", ".C"},
                    split_case{"drive_only", "A:README.TXT", "A:", "", "README", ".TXT"},
                    split_case{"root", "\\README.TXT", "", "\\", "README", ".TXT"},
                    split_case{"forward_slashes", "src/lib/main.c", "", "src/lib/", "main", ".c"},
                    split_case{"mixed_separators", "a\\b/c.h", "", "a\\b/", "c", ".h"},
                    split_case{"leading_blanks_skipped", "   NOTES.TXT", "", "", "NOTES", ".TXT"},
                    split_case{"leading_tab_kept", "\tX.C", "", "", "\tX", ".C"},
                    split_case{"name_cut_to_eight", "LONGFILENAME.TXT", "", "", "LONGFILE", ".TXT"},
                    split_case{"extension_cut_to_four", "PAGE.HTML", "", "", "PAGE", ".HTM"},
                    split_case{"only_last_dot_counts", "NOTES.TXT.BAK", "", "", "NOTES.TX", ".BAK"},
                    split_case{"dot_in_directory", "C:\\SRC.D\\MAKEFILE", "C:", "\\SRC.D\\", "MAKEFILE", ""},
                    split_case{"trailing_dot", "DATA.", "", "", "DATA", "."},
                    split_case{"leading_dot", ".profile", "", "", "", ".pro"},
                    split_case{"lone_dot_is_directory", ".", "", ".", "", ""},
                    split_case{"dot_dot_is_directory", "src/..", "", "src/..", "", ""},
                    split_case{"drive_and_dot_dot", "C:..", "C:", "..", "", ""},
                    split_case{"bare_drive", "x:", "x:", "", "", ""},
                    split_case{"colon_later_is_ordinary", "ab:c.txt", "", "", "ab:c", ".txt"},
                    split_case{"second_colon_is_ordinary", "a:b:c.txt", "a:", "", "b:c", ".txt"},
                    split_case{"wildcards_are_ordinary", "*.?", "", "", "*", ".?"},
                    split_case{"directory_cut_to_65", long_directory + "/F.C", "", std::string(65, 'd'), "F", ".C"},
                    split_case{"only_80_characters_count", std::string(75, 'p') + "/FILE.TXT", "", std::string(65, 'p'),
                               "FILE", ""},
                    split_case{"limit_counts_after_blanks", "  " + std::string(74, 'q') + "/NAME.C", "",
                               std::string(65, 'q'), "NAME", "."}),
    row_name());

}  // namespace
