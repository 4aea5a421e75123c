// The built program end to end: messages, exit status and the files left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "program_cases.h"

namespace {

using namespace program_cases;

// Output, error stream, status and directory listing are all compared exactly, so a stray message
// or a work file left behind fails the test just as wrong text would.
TEST_F(program_test, converts_in_place) {
    write_file(dir / "NOTES.TXT", SOURCE);
    run_result result = run({"NOTES.TXT"});
    EXPECT_EQ(result.output, converting("NOTES.TXT"));
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
}

// Feeding the program its own result checks that conversion is stable: a second pass must leave
// the bytes of CONVERTED as they are.
TEST_F(program_test, converted_file_converts_to_itself) {
    write_file(dir / "NOTES.TXT", CONVERTED);
    EXPECT_EQ(run({"NOTES.TXT"}).status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
}

TEST_F(program_test, dos_text_rules_apply) {
    // The literal is split after \x1a because a hex escape takes in as many hex digits as follow,
    // and the "a" of "after" is one.
    write_file(dir / "DOS.TXT", "a\r\n\tb  \r\r\nc\rd\x1a"
                                "after\r\n");
    EXPECT_EQ(run({"DOS.TXT"}).status, 0);
    // Traced through: the tab at column 0 becomes eight spaces, the two blanks after b go, \r\r\n
    // shrinks to one \r\n, and the lone \r between c and d is dropped. The 0x1A byte ends the
    // text, so "after" is lost and no line end is added behind "cd".
    EXPECT_EQ(read_file(dir / "DOS.TXT"), "a\r\n        b\r\ncd");
}

// Only the two-byte marks FF FE and FE FF are UTF-16: any other start is ordinary text.
struct start_case {
    const char* name;
    // Raw bytes put in front of both SOURCE and CONVERTED, so they must come through the
    // conversion unchanged.
    std::string start;
};

// GoogleTest finds this overload through the argument's type and prints the row's name in place of
// a dump of its bytes.
void PrintTo(const start_case& row, std::ostream* out) {
    *out << row.name;
}

using text_start_test = scratch_test<start_case>;

TEST_P(text_start_test, converts_as_ordinary_text) {
    write_file(dir / "NOTES.TXT", GetParam().start + SOURCE);
    run_result result = run_program(quorbe_binary(), {"NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("NOTES.TXT"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), GetParam().start + CONVERTED);
}

// The Latin-1 rows share just their first byte with a UTF-16 mark, and the doubled rows use a
// mark's byte twice. A check of one byte alone, or of two bytes without regard to their pairing,
// would wrongly refuse some of them.
INSTANTIATE_TEST_SUITE_P(starts, text_start_test,
                         testing::Values(start_case{"utf8_byte_order_mark", "\xEF\xBB\xBF"},
                                         start_case{"latin1_thorn", "\xFE"
                                                                    "x"},
                                         start_case{"latin1_y_diaeresis", "\xFF"
                                                                          "x"},
                                         start_case{"two_thorns", "\xFE\xFE"},
                                         start_case{"two_y_diaereses", "\xFF\xFF"}),
                         row_name());

TEST_F(program_test, existing_work_names_are_passed_over) {
    write_file(dir / "NOTES.TXT", SOURCE);
    // The two files hold different texts, so overwriting either one, or swapping them, shows up in
    // the reads below.
    write_file(dir / "TMP0.$$$", "zero");
    write_file(dir / "TMP1.$$$", "one");
    EXPECT_EQ(run({"NOTES.TXT"}).status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    EXPECT_EQ(read_file(dir / "TMP0.$$$"), "zero");
    EXPECT_EQ(read_file(dir / "TMP1.$$$"), "one");
    // The extra parentheses keep the preprocessor from taking the commas inside the braces as
    // separators between macro arguments.
    EXPECT_EQ(dir.entries(), (names{"NOTES.TXT", "TMP0.$$$", "TMP1.$$$"}));
}

TEST_F(program_test, input_in_another_directory) {
    write_file(dir / "src/main.c", SOURCE);
    run_result result = run({"src/main.c"});
    EXPECT_EQ(result.output, converting("src/main.c"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "src/main.c"), CONVERTED);
    // The two listings together show that no work file stays behind, either in the current
    // directory or beside the input.
    EXPECT_EQ(dir.entries(), names{"src"});
    EXPECT_EQ(dir.entries("src"), names{"main.c"});
}

TEST_F(program_test, input_by_absolute_path) {
    // A second scratch directory keeps the input apart from the directory the program runs in, so
    // the last check can demand that the latter stays empty.
    scratch_dir elsewhere;
    write_file(elsewhere / "MAIN.C", SOURCE);
    run_result result = run({elsewhere / "MAIN.C"});
    EXPECT_EQ(result.output, converting(elsewhere / "MAIN.C"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(elsewhere / "MAIN.C"), CONVERTED);
    EXPECT_EQ(elsewhere.entries(), names{"MAIN.C"});
    EXPECT_EQ(dir.entries(), names{});
}

// Nothing may be added to an empty input, neither a line end nor an end-of-file byte.
TEST_F(program_test, empty_file_stays_empty) {
    write_file(dir / "EMPTY.TXT", "");
    EXPECT_EQ(run({"EMPTY.TXT"}).status, 0);
    EXPECT_EQ(read_file(dir / "EMPTY.TXT"), "");
}

// The converted file has exactly the input's permission bits, whatever the umask, but no set-ID
const std::string UTF16_LITTLE("\xFF\xFE"
                               "a\0\x1A\x01\t\0\r\0\n\0",
                               12);
// The length is given because the text holds zero bytes, at which a plain C string would stop: 2
// bytes of mark plus five 2-byte units make 12. The second unit, 0x011A, contains the byte 0x1A,
// which would end the text if the file were read as ordinary DOS text.
const std::string UTF16_BIG("\xFE\xFF"
                            "\0a\x01\x1A\0\t\0\r\0\n",
                            12);

// Failures before anything is written: the banner, a message, a BEL and status 1.
struct early_case {
    const char* name;
    std::vector<std::string> arguments;
    // Written with plain \n and without banner or BEL; the test passes it through dos_text and
    // adds the other two.
    std::string message;
};

void PrintTo(const early_case& row, std::ostream* out) {
    *out << row.name;
}

using early_failure_test = scratch_test<early_case>;

// A device every host has, and what the directory holds besides the texts.
#ifdef _WIN32
const std::string DEVICE = "NUL";
// Must list exactly what the test body creates besides the texts, since it becomes part of the
// expected directory listing.
const names SPECIAL_FILES = {"FOLDER.TXT"};
#else
const std::string DEVICE = "/dev/null";
const names SPECIAL_FILES = {"FOLDER.TXT", "PIPE.TXT"};
#endif

TEST_P(early_failure_test, reports_and_leaves_the_disk_alone) {
    std::filesystem::create_directory(dir / "FOLDER.TXT");
#ifndef _WIN32
    // Nothing holds the other end of this FIFO, so a program that opened it for reading in the
    // usual blocking way would hang instead of failing. If the FIFO could not be made, PIPE.TXT
    // would be missing from the listing compared below.
    mkfifo((dir / "PIPE.TXT").c_str(), 0644);
#endif
    write_file(dir / "NOTES.TXT", SOURCE);
    write_file(dir / "LITTLE.TXT", UTF16_LITTLE);
    write_file(dir / "BIG.TXT", UTF16_BIG);
    write_file(dir / "UTF16.ME", UTF16_LITTLE);
    write_file(dir / "UTF16.EXE", UTF16_BIG);
    // The same set of files is laid out for each row; the arguments alone decide which failure is
    // met.
    run_result result = run_program(quorbe_binary(), GetParam().arguments, in_dir(dir.path()));
    EXPECT_EQ(result.output, BANNER + dos_text(GetParam().message) + "\a");
    EXPECT_EQ(result.status, 1);
    names expected = SPECIAL_FILES;
    expected.insert(expected.end(), {"BIG.TXT", "LITTLE.TXT", "NOTES.TXT", "UTF16.EXE", "UTF16.ME"});
    // The listing is compared in order, so the special names have to be merged in: on POSIX,
    // FOLDER.TXT goes between BIG.TXT and LITTLE.TXT, and PIPE.TXT after NOTES.TXT.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), SOURCE);
    EXPECT_EQ(read_file(dir / "LITTLE.TXT"), UTF16_LITTLE);
    EXPECT_EQ(read_file(dir / "BIG.TXT"), UTF16_BIG);
    EXPECT_EQ(read_file(dir / "UTF16.ME"), UTF16_LITTLE);
    EXPECT_EQ(read_file(dir / "UTF16.EXE"), UTF16_BIG);
}

const std::string USAGE = "Oops!  usage:  QUORBE  Myfile.TXT\n";

// Builds the rows in a function because some of them depend on the platform: an empty argument,
// for one, gives the usage message on Windows and a failed file lookup elsewhere.
std::vector<early_case> early_cases() {
    std::vector<early_case> rows = {
        early_case{"no_argument", {}, USAGE},
        early_case{"two_arguments", {"NOTES.TXT", "NOTES.TXT"}, USAGE},
        early_case{"missing_file", {"nope.txt"}, "Oops!  Cannot find file nope.txt\n"},
        early_case{"missing_directory", {"none/NOTES.TXT"}, "Oops!  Cannot find file none/NOTES.TXT\n"},
        early_case{"directory", {"FOLDER.TXT"}, "Oops!  Cannot find file FOLDER.TXT\n"},
        early_case{"device", {DEVICE}, "Oops!  Cannot find file " + DEVICE + "\n"},
        early_case{
            "utf16_little_endian", {"LITTLE.TXT"}, "Oops!  Quorbe cannot be used on UTF-16 files such as LITTLE.TXT\n"},
        early_case{"utf16_big_endian", {"BIG.TXT"}, "Oops!  Quorbe cannot be used on UTF-16 files such as BIG.TXT\n"},
        // The UTF-16 refusal comes before any question or refusal by extension.
        early_case{
            "utf16_unfamiliar_type", {"UTF16.ME"}, "Oops!  Quorbe cannot be used on UTF-16 files such as UTF16.ME\n"},
        early_case{
            "utf16_executable_type", {"UTF16.EXE"}, "Oops!  Quorbe cannot be used on UTF-16 files such as UTF16.EXE\n"},
    };
#ifdef _WIN32
    // An empty pair of quotes gives no argument at all on a DOS command line.
    rows.push_back(early_case{"empty_argument", {""}, USAGE});
    // Devices and pipes are never opened.
    const std::pair<const char*, std::string> devices[] = {{"serial_port", "COM1"},
                                                           {"printer_port_with_an_extension", "LPT1.TXT"},
                                                           {"auxiliary_device_in_a_directory", "sub\\AUX.txt"},
                                                           {"console_output", "conout$"},
                                                           {"named_pipe", "\\\\.\\pipe\\quorbe-test"}};
    // The row keeps the bare name pointer, which stays valid after this function returns because
    // it points to a string literal. The device is expected in the message exactly as typed,
    // backslashes included.
    for (const auto& [name, device] : devices)
        rows.push_back(early_case{name, {device}, "Oops!  Cannot find file " + device + "\n"});
#else
    // Here the empty string does arrive as an argument, so the message ends in a space followed by
    // an empty name.
    rows.push_back(early_case{"empty_argument", {""}, "Oops!  Cannot find file \n"});
    rows.push_back(early_case{"fifo_is_not_waited_on", {"PIPE.TXT"}, "Oops!  Cannot find file PIPE.TXT\n"});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(runs, early_failure_test, testing::ValuesIn(early_cases()), row_name());

// Runs of the program with a host fault: what is printed and what each file then holds.
TEST_P(fault_test, leaves_the_text_in_one_piece) {
    const fault_case& row = GetParam();
    if (row.needs_exchange)
        SKIP_WITHOUT_EXCHANGE();
    // The expected contents come from held_text, so the text written here and the one it stands
    // for must stay in step.
    write_file(dir / "NOTES.TXT", repeated(SOURCE));
    // The faulty binary takes the fault's name as its first argument, ahead of the program's own.
    run_result result = run_program(faulty_binary(), {row.fault, "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("NOTES.TXT") + dos_text(row.output));
    EXPECT_EQ(result.status, row.status);
    names expected;
    // The row's files serve both as expected contents and as the expected listing. They are not
    // sorted here, so a row must give them in the order entries() returns, as with NOTES.TXT
    // before TMP0.$$$.
    for (const auto& [name, content] : row.files) {
        expected.push_back(name);
        EXPECT_EQ(read_file(dir / name), held_text(content)) << name;
    }
    EXPECT_EQ(dir.entries(), expected);
}

// A refused rename keeps both the source and the finished work file, since the converted text is
// complete by then. A failed sync or read leaves the source alone, with no work file. A file
// system without exchange is no failure: the run still converts and ends with status 0.
INSTANTIATE_TEST_SUITE_P(
    faults, fault_test,
    testing::Values(
        fault_case{"none", "none", "", 0, {{"NOTES.TXT", holds::converted}}},
        fault_case{
            "refused_replace", "rename", REPLACE, 1, {{"NOTES.TXT", holds::source}, {"TMP0.$$$", holds::converted}}},
        fault_case{"failed_sync", "sync", WRITE, 1, {{"NOTES.TXT", holds::source}}},
        fault_case{"failed_read", "read", "Oops!  Cannot read file NOTES.TXT\n\a", 1, {{"NOTES.TXT", holds::source}}},
        fault_case{"no_exchange_on_the_file_system", "no-exchange", "", 0, {{"NOTES.TXT", holds::converted}}}),
    row_name());

// A failed read of the first two bytes is a failed read, never a pass for text that is not UTF-16.
TEST_F(program_test, failed_read_of_the_start_is_reported) {
    write_file(dir / "NOTES.TXT", SOURCE);
    run_result result = run_program(faulty_binary(), {"read-start", "NOTES.TXT"}, in_dir(dir.path()));
    // Neither the banner nor the progress line is expected here, unlike the early failures above
    // and the later read fault, whose message follows the progress line.
    EXPECT_EQ(result.output, dos_text("Oops!  Cannot read file NOTES.TXT\n") + "\a");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), SOURCE);
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
}

// TMP0.$$$ exists from the start and must keep its text even when the probe misses it, so the
// creation of the work file itself has to refuse an existing name and move on to the next.
TEST_F(program_test, name_taken_after_its_probe_is_passed_over) {
    write_file(dir / "NOTES.TXT", SOURCE);
    write_file(dir / "TMP0.$$$", "zero");
    run_result result = run_program(faulty_binary(), {"probe-absent", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("NOTES.TXT"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    EXPECT_EQ(read_file(dir / "TMP0.$$$"), "zero");
    EXPECT_EQ(dir.entries(), (names{"NOTES.TXT", "TMP0.$$$"}));
}

// A FIFO is refused without being opened, so a writer waiting on it stays blocked.

TEST(program, version_2_is_refused) {
    scratch_dir dir;
    write_file(dir / "NOTES.TXT", SOURCE);
    run_result result = run_program(faulty_binary(), {"version2", "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, BANNER + dos_text("Oops!  DOS 3.0 or later needed\n") + "\a");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), SOURCE);
}

// No work file can be had: nothing is created and the input stays as it was.
struct no_work_case {
    const char* name;
    const char* fault;
    std::string output;  // after nothing else: these failures come before the progress line
};

void PrintTo(const no_work_case& row, std::ostream* out) {
    *out << row.name;
}

using no_work_file_test = scratch_test<no_work_case>;

TEST_P(no_work_file_test, ends_with_status_1) {
    write_file(dir / "NOTES.TXT", SOURCE);
    run_result result = run_program(faulty_binary(), {GetParam().fault, "NOTES.TXT"}, in_dir(dir.path()));
    // The rows carry their own BEL, so nothing is appended here.
    EXPECT_EQ(result.output, dos_text(GetParam().output));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), SOURCE);
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
}

// The two messages differ in spacing after "Oops!", and the comparison is exact, so the single
// space in the second has to stay.
INSTANTIATE_TEST_SUITE_P(faults, no_work_file_test,
                         testing::Values(no_work_case{"no_directory_can_be_probed", "probe",
                                                      "Oops!  Cannot create the temporary work file\n\a"},
                                         no_work_case{"work_file_cannot_be_created", "create",
                                                      "Oops! Cannot open work file " + WORK_NAME + "\n\a"}),
                         row_name());

TEST_F(program_test, unusable_input_directory_falls_back_to_current) {
    write_file(dir / "src/main.c", SOURCE);
    run_result result = run_program(faulty_binary(), {"probe-dir", "src/main.c"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("src/main.c"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "src/main.c"), CONVERTED);
    EXPECT_EQ(dir.entries(), names{"src"});
    // The input is already converted by the first run, so this one converts CONVERTED to itself.
    // Refusing the rename as well keeps the work file on disk, which reveals that it was made in
    // the current directory and not in src.
    result = run_program(faulty_binary(), {"probe-dir,rename", "src/main.c"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("src/main.c") +
                                 dos_text("Oops!  Cannot replace src/main.c; the converted text is in TMP0.$$$\n") +
                                 "\a");
    EXPECT_EQ(read_file(dir / "TMP0.$$$"), CONVERTED);
}

// The work file's name is normally gone by the end of a run. These rows make the replace fail, so
// that the name can be read from the message and the file itself examined.
TEST_P(work_name_test, is_the_first_free_name) {
    const work_case& row = GetParam();
    write_file(dir / row.input_path, SOURCE);
    // Each taken file holds its own name as its text, so the loop at the end can tell whether any
    // was overwritten.
    for (const auto& name : row.taken)
        write_file(dir / name, name);
    run_result result = run_program(faulty_binary(), {row.faults, row.input_path}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting(row.input_path) +
                                 dos_text("Oops!  Cannot replace " + row.input_path + "; the converted text is in " +
                                          row.work_path + "\n") +
                                 "\a");
    EXPECT_EQ(read_file(dir / row.work_path), CONVERTED);
    for (const auto& name : row.taken)
        EXPECT_EQ(read_file(dir / name), name);
}

// One directory name of 70 letters, giving a 71-character prefix with the slash.
const std::string deep = std::string(70, 'd') + "/";

// Numbers count up from 0 in the input's directory: with TMP0 and TMP1 taken, TMP2 is next, while
// a TMP0 in the current directory does not matter to an input in src. The highest number tried is
// 65534; after that the search falls back to the current directory and starts again at TMP0,
// reported without the prefix that the first two rows expect.
INSTANTIATE_TEST_SUITE_P(
    inputs, work_name_test,
    testing::Values(
        work_case{"current_directory", "NOTES.TXT", {}, CURRENT_DIRECTORY_PREFIX + "TMP0.$$$"},
        work_case{"after_taken_names", "NOTES.TXT", {"TMP0.$$$", "TMP1.$$$"}, CURRENT_DIRECTORY_PREFIX + "TMP2.$$$"},
        work_case{"in_the_input_directory", "src/main.c", {"TMP0.$$$"}, "src/TMP0.$$$"},
        work_case{"nested_directory", "a/b/c.h", {"a/b/TMP0.$$$"}, "a/b/TMP1.$$$"},
        work_case{"directory_longer_than_dos_allows", deep + "F.C", {}, deep + "TMP0.$$$"},
        work_case{"last_number_is_tried", "src/main.c", {}, "src/TMP65534.$$$", "rename,probe-crowded"},
        work_case{"directory_given_up_after_its_last_number", "src/main.c", {}, "TMP0.$$$", "rename,probe-full-dir"}),
    row_name());

}  // namespace
