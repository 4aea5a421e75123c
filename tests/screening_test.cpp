// File-type screening end to end, with answers piped to the prompt.
#include <gtest/gtest.h>

#include <cctype>

#include "support.h"

namespace {

// The one line exercises three changes at once: the leading tab becomes eight blanks, the two
// blanks after x go, and the line feed becomes carriage return and line feed. CONVERTED holds that
// result, so comparing a file with these two strings tells a converted file from an untouched one.
const std::string SOURCE = "\tx  \n";
const std::string CONVERTED = "        x\r\n";
// It has no line end, so the Yes or No that echoes the answer comes on the same line.
const std::string PROMPT = "Do you want to continue and expand the tabs anyway?  (Y)es (N)o  ";
// The leading line end closes the prompt's line. After a typed No, which ends its own line, it
// leaves a blank line instead.
const std::string ABORTED = dos_text("\nQuorbe aborted\n");

// The extension goes in with its dot, as in ".ME". An empty one leaves two blanks in a row, "used
// on  files", and the tests expect exactly that.
std::string warning(const std::string& extension, const std::string& name) {
    return dos_text("Warning!\nQuorbe is not usually used on " + extension + " files such as " + name + "\n") + PROMPT;
}

// A pass converts the file and ends with status 0. A refusal stops with status 1 and no question,
// while ask prints the warning and waits for a key.
enum class verdict { pass, refuse, ask };

// The name becomes part of the test's name, so it must be unique in the table. The extension is
// read for ask rows only; the others leave it empty.
struct screening_case {
    std::string name;
    std::string file_name;
    verdict expected;
    std::string extension;  // as the warning names it
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type. Without it a failure would show the row as raw bytes.
void PrintTo(const screening_case& row, std::ostream* out) {
    *out << row.name;
}

using screening_test = scratch_test<screening_case>;

// Standard input is empty, so a question ends as a refusal.
TEST_P(screening_test, judges_by_extension) {
    const screening_case& row = GetParam();
    // Without a slash, find_last_of gives npos, and adding 1 wraps it to 0, so the directory is
    // empty and means the scratch directory itself. "SRC.D/MAKEFILE" gives "SRC.D/". A backslash
    // is not looked for here.
    std::string directory = row.file_name.substr(0, row.file_name.find_last_of('/') + 1);
    write_file(dir / row.file_name, SOURCE);
    run_result result = run_program(quorbe_binary(), {row.file_name}, in_dir(dir.path()));
    switch (row.expected) {
    case verdict::pass:
        EXPECT_EQ(result.output, converting(row.file_name));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(dir / row.file_name), CONVERTED);
        break;
    case verdict::refuse:
        EXPECT_EQ(result.output,
                  BANNER +
                      dos_text("Oops!  Quorbe cannot be used on EXE COM or OBJ files such as " + row.file_name + "\n") +
                      "\a");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(dir / row.file_name), SOURCE);
        break;
    case verdict::ask:
        // The first bell comes with the question, the second with the abort.
        EXPECT_EQ(result.output, warning(row.extension, row.file_name) + "\a" + ABORTED + "\a");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(dir / row.file_name), SOURCE);
        break;
    }
    EXPECT_EQ(dir.entries(directory).size(), 1u) << "no work file is left";
}

// Windows opens DATA. as DATA, which has no extension; elsewhere the dot is the extension.
#ifdef _WIN32
const std::string LONE_DOT_EXTENSION = "";
#else
const std::string LONE_DOT_EXTENSION = ".";
#endif

std::vector<screening_case> screening_cases() {
    std::vector<screening_case> rows;
    for (std::string extension : {"C",   "CPP", "H",   "HPP", "RH",  "IH",  "TXT", "ASM", "PAS", "BAT",
                                  "CTL", "CMD", "LST", "MAC", "ANS", "USE", "KEY", "HTM", "SQL", "INI"}) {
        std::string lower = extension;
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF.
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rows.push_back({"text_" + extension, "FILE." + extension, verdict::pass, ""});
        rows.push_back({"text_lower_" + extension, "file." + lower, verdict::pass, ""});
    }
    for (std::string extension : {"EXE", "COM", "OBJ", "DLL"}) {
        rows.push_back({"refused_" + extension, "PROG." + extension, verdict::refuse, ""});
        rows.push_back({"refused_lower_" + extension, "prog." + extension, verdict::refuse, ""});
    }
    // Only the first three letters after the last dot decide, so HTML counts as HTM and EXE1 as
    // EXE, and a dot in a directory's name does not count. In the first long name, 78 letters and
    // ".c" fill exactly 80 characters: a name cut there would pass as C source, so the refusal
    // proves that the whole name is judged. The characters next to a, z, A and Z in ASCII catch an
    // upper-casing range that is off by one.
    std::vector<screening_case> others = {
        {"mixed_case", "Main.Cpp", verdict::pass, ""},
        {"cut_to_htm", "PAGE.HTML", verdict::pass, ""},
        {"cut_to_txt", "NOTES.TXT2", verdict::pass, ""},
        {"cut_to_cpp", "X.CPPX", verdict::pass, ""},
        {"cut_to_exe", "SETUP.EXE1", verdict::refuse, ""},
        {"unknown", "READ.ME", verdict::ask, ".ME"},
        {"unknown_lower_case_shown_as_typed", "read.me", verdict::ask, ".ME"},
        {"only_last_dot_counts", "NOTES.TXT.BAK", verdict::ask, ".BAK"},
        {"no_extension", "MAKEFILE", verdict::ask, ""},
        {"dot_in_directory_only", "SRC.D/MAKEFILE", verdict::ask, ""},
        {"backslash_ends_a_directory", "KIT.EXE\\README", verdict::ask, ""},
        {"dot_in_backslash_directory_only", "SRC.D\\MAKEFILE", verdict::ask, ""},
        {"lone_dot", "DATA.", verdict::ask, LONE_DOT_EXTENSION},
        {"text_name_in_unknown_directory", "SRC.EXE/MAIN.C", verdict::pass, ""},
        {"executable_deeper_than_dos_paths", std::string(90, 'd') + "/PROG.EXE", verdict::refuse, ""},
        {"source_deeper_than_dos_paths", std::string(90, 'd') + "/MAIN.C", verdict::pass, ""},
        {"executable_past_80_characters", std::string(78, 'x') + ".cSETUP.EXE", verdict::refuse, ""},
        {"lower_case_executable_past_80", std::string(100, 'y') + ".exe", verdict::refuse, ""},
        {"text_past_80_characters", std::string(78, 'w') + ".txt", verdict::pass, ""},
        {"unknown_past_80_characters", std::string(78, 'v') + ".TXT.BAK", verdict::ask, ".BAK"},
        {"letters_a_and_z_upper_cased", "x.zip", verdict::ask, ".ZIP"},
        {"letter_a_upper_cased", "x.arc", verdict::ask, ".ARC"},
        {"neighbours_of_a_and_z_unchanged", "x.`{@", verdict::ask, ".`{@"},
        {"neighbours_of_capitals_unchanged", "x.[Z", verdict::ask, ".[Z"},
    };
    rows.insert(rows.end(), others.begin(), others.end());
#ifndef _WIN32
    // A byte that is no UTF-8 cannot stand in a Windows name.
    rows.push_back({"only_ascii_letters_upper_cased", "x.\xe4t", verdict::ask, ".\xe4T"});
#else
    // Windows opens a name without the dots and blanks that end it: that is the name judged.
    rows.push_back({"trailing_dot_opens_the_executable", "PROG.EXE.", verdict::refuse, ""});
    // The verdict follows the name that is opened, NOTES.TXT, but the expected message still shows
    // the name as typed.
    rows.push_back({"trailing_dot_and_blank_open_the_text", "NOTES.TXT. ", verdict::pass, ""});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(names, screening_test, testing::ValuesIn(screening_cases()),
                         [](const testing::TestParamInfo<screening_case>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // rejects duplicates, so two names must not differ only in characters
                             // replaced below.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// The status also picks the file content expected afterwards: 0 means CONVERTED, anything else
// SOURCE.
struct answer_case {
    const char* name;
    std::string keys;   // piped to standard input
    std::string after;  // what follows the prompt
    int status;
};

void PrintTo(const answer_case& row, std::ostream* out) {
    *out << row.name;
}

using answer_test = scratch_test<answer_case>;

TEST_P(answer_test, acts_on_the_answer) {
    const answer_case& row = GetParam();
    write_file(dir / "READ.ME", SOURCE);
    run_result result = run_program(quorbe_binary(), {"READ.ME"}, in_dir(dir.path(), row.keys));
    EXPECT_EQ(result.output, warning(".ME", "READ.ME") + row.after);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(read_file(dir / "READ.ME"), row.status == 0 ? CONVERTED : SOURCE);
    // Holds after a yes as well as a no: the converted text ends up under the original name, with
    // nothing beside it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"READ.ME"});
}

const std::string YES = dos_text("Yes\n") + converting("READ.ME");
// Built from ABORTED when the program starts, so it must stay below that definition.
const std::string NO = dos_text("No\n") + ABORTED + "\a";

// One bell comes with the question and one more for each key that is no answer: x, blank, carriage
// return, line feed, \x03 and q make six, so seven bells precede Yes. Escape and the end of input
// abort without echoing No, and keys after the first answer change nothing. The zero byte needs
// the explicit length 2, since a plain literal would end before it; it rings once and the Y then
// answers.
INSTANTIATE_TEST_SUITE_P(
    keys, answer_test,
    testing::Values(answer_case{"capital_y", "Y", "\a" + YES, 0}, answer_case{"small_y", "y", "\a" + YES, 0},
                    answer_case{"small_n", "n", "\a" + NO, 1}, answer_case{"capital_n", "N", "\a" + NO, 1},
                    answer_case{"escape", "\x1b", "\a" + ABORTED + "\a", 1},
                    answer_case{"escape_before_y", "\x1by", "\a" + ABORTED + "\a", 1},
                    answer_case{"unacceptable_keys_then_y",
                                "x \r\n\x03"
                                "q"
                                "y",
                                "\a\a\a\a\a\a\a" + YES, 0},
                    answer_case{"only_first_answer_counts", "yn", "\a" + YES, 0},
                    answer_case{"extended_key_second_half_answers", std::string("\0Y", 2), "\a\a" + YES, 0},
                    answer_case{"exhausted_input", "", "\a" + ABORTED + "\a", 1},
                    answer_case{"exhausted_after_other_keys", "abc", "\a\a\a\a" + ABORTED + "\a", 1}),
    row_name());

// A standard input that is an empty file or the null device has no answer: a refusal, as when a
// pipe ends.
struct empty_input_case {
    const char* name;
    std::string file;  // in the scratch directory when relative
};

void PrintTo(const empty_input_case& row, std::ostream* out) {
    *out << row.name;
}

using empty_input_test = scratch_test<empty_input_case>;

TEST_P(empty_input_test, counts_as_a_refusal) {
    write_file(dir / "READ.ME", SOURCE);
    // Written for the null device too, so that both rows expect the same directory listing.
    write_file(dir / "EMPTY", "");
    run_options options = in_dir(dir.path());
    // Only the exact name EMPTY is placed in the scratch directory; any other value is used as it
    // stands, so another relative name would need handling here.
    options.input_file = GetParam().file == "EMPTY" ? dir / "EMPTY" : GetParam().file;
    run_result result = run_program(quorbe_binary(), {"READ.ME"}, options);
    EXPECT_EQ(result.output, warning(".ME", "READ.ME") + "\a" + ABORTED + "\a");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "READ.ME"), SOURCE);
    // The comparison depends on order, EMPTY first. The outer parentheses keep the comma inside
    // the braces from splitting the macro's arguments.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"EMPTY", "READ.ME"}));
}

#ifdef _WIN32
const std::string NULL_DEVICE = "NUL";
#else
const std::string NULL_DEVICE = "/dev/null";
#endif

INSTANTIATE_TEST_SUITE_P(inputs, empty_input_test,
                         testing::Values(empty_input_case{"empty_file", "EMPTY"},
                                         empty_input_case{"null_device", NULL_DEVICE}),
                         row_name());

}  // namespace
