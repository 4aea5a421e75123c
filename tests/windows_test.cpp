// The built program on Windows: raw command lines, devices, file attributes and drive-relative names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include <sddl.h>

#include "program_cases.h"

namespace {

using namespace program_cases;

// A raw command line, split by the program itself. The program's own name ends at the first blank
// outside quotes, as Windows ends it, so "quorbe"NOTES.TXT is a name alone.
struct line_case {
    const char* name;
    std::string line;    // as Windows passes it, the program's own name first
    std::string output;  // the whole of standard output
    int status;
    bool converted;  // whether NOTES.TXT holds the converted text afterwards
};

void PrintTo(const line_case& row, std::ostream* out) {
    *out << row.name;
}

using command_line_test = scratch_test<line_case>;

TEST_P(command_line_test, takes_one_name) {
    const line_case& row = GetParam();
    write_file(dir / "NOTES.TXT", SOURCE);
    write_file(dir / "TWO WORDS.TXT", SOURCE);
    run_result result = run_command_line(quorbe_binary(), row.line, in_dir(dir.path()));
    EXPECT_EQ(result.output, row.output);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), row.converted ? CONVERTED : SOURCE);
}

const std::string USAGE = BANNER + dos_text("Oops!  usage:  QUORBE  Myfile.TXT\n") + "\a";

INSTANTIATE_TEST_SUITE_P(
    lines, command_line_test,
    testing::Values(line_case{"plain", "quorbe NOTES.TXT", converting("NOTES.TXT"), 0, true},
                    line_case{"quoted_program_name_with_a_blank", "\"C:\\Program Files\\quorbe.exe\" NOTES.TXT",
                              converting("NOTES.TXT"), 0, true},
                    line_case{"quoted_program_name_then_the_name_at_once", "\"quorbe\"NOTES.TXT", USAGE, 1, false},
                    line_case{"quotes_inside_the_program_name", "C:\\\"Pro gram\"\\quorbe.exe NOTES.TXT",
                              converting("NOTES.TXT"), 0, true},
                    line_case{"tab_between", "quorbe\tNOTES.TXT\t", converting("NOTES.TXT"), 0, true},
                    line_case{"quoted_name", "quorbe \"NOTES.TXT\"", converting("NOTES.TXT"), 0, true},
                    line_case{"blank_after_closing_quote", "quorbe \"NOTES.TXT\" ", converting("NOTES.TXT"), 0, true},
                    line_case{"quoted_name_with_a_blank", "quorbe \"TWO WORDS.TXT\"", converting("TWO WORDS.TXT"), 0,
                              false},
                    line_case{"no_name", "quorbe", USAGE, 1, false},
                    line_case{"empty_quotes", "quorbe \"\"", USAGE, 1, false},
                    line_case{"two_names", "quorbe NOTES.TXT NOTES.TXT", USAGE, 1, false},
                    line_case{"quotes_in_the_middle", "quorbe a\"b c\"d", USAGE, 1, false},
                    line_case{"escaped_quote", "quorbe \\\"NOTES.TXT",
                              BANNER + dos_text("Oops!  Cannot find file \"NOTES.TXT\n") + "\a", 1, false}),
    row_name());

// Devices are not files to convert.
TEST_F(program_test, console_is_not_a_file) {
    run_result result = run({"CON"});
    EXPECT_EQ(result.output, BANNER + dos_text("Oops!  Cannot find file CON\n") + "\a");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(dir.entries(), names{});
}

// A read-only input is never replaced: the converted text stays in the work file.
TEST_F(program_test, read_only_input_is_kept) {
    write_file(dir / "NOTES.TXT", SOURCE);
    ASSERT_TRUE(SetFileAttributesA((dir / "NOTES.TXT").c_str(), FILE_ATTRIBUTE_READONLY));
    run_result result = run({"NOTES.TXT"});
    EXPECT_EQ(result.output, converting("NOTES.TXT") + dos_text(REPLACE));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), SOURCE);
    EXPECT_EQ(read_file(dir / "TMP0.$$$"), CONVERTED);
    SetFileAttributesA((dir / "NOTES.TXT").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The hidden and system attributes go over to the converted file.
struct attribute_case {
    const char* name;
    DWORD attribute;
};

void PrintTo(const attribute_case& row, std::ostream* out) {
    *out << row.name;
}

using attribute_test = scratch_test<attribute_case>;

TEST_P(attribute_test, is_carried) {
    write_file(dir / "NOTES.TXT", SOURCE);
    ASSERT_TRUE(SetFileAttributesA((dir / "NOTES.TXT").c_str(), GetParam().attribute));
    run_result result = run_program(quorbe_binary(), {"NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("NOTES.TXT"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    DWORD attributes = GetFileAttributesA((dir / "NOTES.TXT").c_str());
    EXPECT_NE(attributes & GetParam().attribute, 0u);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_ARCHIVE, 0u) << "changed, so backups pick it up";
    EXPECT_EQ(dir.entries(), names{"NOTES.TXT"});
    SetFileAttributesA((dir / "NOTES.TXT").c_str(), FILE_ATTRIBUTE_NORMAL);
}

INSTANTIATE_TEST_SUITE_P(attributes, attribute_test,
                         testing::Values(attribute_case{"hidden", FILE_ATTRIBUTE_HIDDEN},
                                         attribute_case{"system", FILE_ATTRIBUTE_SYSTEM}),
                         row_name());

// Gives a file's access list in the security descriptor language, empty when it cannot be read.
std::string access_list_of(const std::string& path) {
    DWORD size = 0;
    GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<char> descriptor(size);
    char* text = nullptr;
    if (size == 0 || !GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size) ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, nullptr))
        return "";
    std::string list = text;
    LocalFree(text);
    return list;
}

// The converted file grants what the input granted, not what its folder gives a new file.
TEST_F(program_test, access_list_is_carried) {
    write_file(dir / "NOTES.TXT", SOURCE);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;WD)(A;;FR;;;BU)", SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    bool set = SetFileSecurityA((dir / "NOTES.TXT").c_str(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    std::string before = access_list_of(dir / "NOTES.TXT");
    if (!set || before.find("(A;;FR;;;BU)") == std::string::npos)
        GTEST_SKIP() << "this file system keeps no access list (under Wine: " << before << ")";
    run_result result = run({"NOTES.TXT"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    EXPECT_EQ(access_list_of(dir / "NOTES.TXT"), before);
}

// A failed replace of a hidden read-only input leaves a plain work file, not a hidden one.
TEST_F(program_test, failed_replace_leaves_a_plain_work_file) {
    write_file(dir / "NOTES.TXT", SOURCE);
    ASSERT_TRUE(SetFileAttributesA((dir / "NOTES.TXT").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    run_result result = run({"NOTES.TXT"});
    EXPECT_EQ(result.output, converting("NOTES.TXT") + dos_text(REPLACE));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "TMP0.$$$"), CONVERTED);
    EXPECT_EQ(GetFileAttributesA((dir / "TMP0.$$$").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    SetFileAttributesA((dir / "NOTES.TXT").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// quorbe.exe tells its version, the project's, and that it takes long paths.
TEST(windows_program, has_its_version_and_manifest) {
    const std::string path = quorbe_binary();
    const std::wstring program(path.begin(), path.end());
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, block.data()));
    wchar_t* version = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                               reinterpret_cast<void**>(&version), &length));
    EXPECT_EQ(std::wstring(version), std::wstring(L"" QUORBE_VERSION));
    HMODULE image = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr) << "no manifest";
    const char* text = static_cast<const char*>(LockResource(LoadResource(image, manifest)));
    std::string xml(text, SizeofResource(image, manifest));
    EXPECT_NE(
        xml.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"),
        std::string::npos);
    FreeLibrary(image);
}

// A drive-relative name means that drive's current directory, and the work file goes there too.
TEST_F(program_test, drive_relative_name) {
    write_file(dir / "NOTES.TXT", SOURCE);
    write_file(dir / "TMP0.$$$", "zero");
    std::string drive = dir.path().substr(0, 2);
    run_result result = run_program(faulty_binary(), {"rename", drive + "NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting(drive + "NOTES.TXT") +
                                 dos_text("Oops!  Cannot replace " + drive + "NOTES.TXT; the converted text is in " +
                                          drive + "TMP1.$$$\n") +
                                 "\a");
    EXPECT_EQ(read_file(dir / "TMP1.$$$"), CONVERTED);
    EXPECT_EQ(read_file(dir / "TMP0.$$$"), "zero");
    result = run({drive + "NOTES.TXT"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), CONVERTED);
    EXPECT_EQ(dir.entries(), (names{"NOTES.TXT", "TMP0.$$$", "TMP1.$$$"}));
}

// A name typed in another case than the file's own: the messages name it as typed, and the work
// file as beside it.
TEST_F(program_test, name_in_another_case_keeps_its_typed_form) {
    write_file(dir / "sub\\NOTES.TXT", SOURCE);
    run_result result = run_program(faulty_binary(), {"rename", "sub\\notes.txt"}, in_dir(dir.path()));
    EXPECT_EQ(result.output,
              converting("sub\\notes.txt") +
                  dos_text("Oops!  Cannot replace sub\\notes.txt; the converted text is in sub\\TMP0.$$$\n") + "\a");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir / "sub\\TMP0.$$$"), CONVERTED);
}

// Backslashes and long paths keep the work file beside the input.
INSTANTIATE_TEST_SUITE_P(windows_names, work_name_test,
                         testing::Values(work_case{"backslash_directory", "src\\main.c", {}, "src\\TMP0.$$$"},
                                         work_case{"long_directory",
                                                   std::string(100, 'd') + "\\X.TXT",
                                                   {},
                                                   std::string(100, 'd') + "\\TMP0.$$$"}),
                         row_name());

// Writes or reads a whole file by a \\?\ path, which no name rule touches.
bool write_verbatim(const std::string& path, const std::string& bytes) {
    std::wstring wide(path.begin(), path.end());
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    bool done = file != INVALID_HANDLE_VALUE &&
                WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                written == bytes.size();
    return CloseHandle(file) && done;
}

std::string read_verbatim(const std::string& path) {
    std::wstring wide(path.begin(), path.end());
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    return file == INVALID_HANDLE_VALUE ? "<missing>" : read_and_close(file);
}

// After \\?\ written with slashes, a name in a folder is a file's, even one named like a device.
TEST_F(program_test, verbatim_path_to_a_file_named_like_a_device_converts) {
    std::string folder = dir.path();
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    std::string path = "//?/" + folder + "/NUL.TXT";
    ASSERT_TRUE(write_verbatim("\\\\?\\" + dir.path() + "\\NUL.TXT", SOURCE));
    run_result result = run({path});
    EXPECT_EQ(result.output, converting(path));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_verbatim("\\\\?\\" + dir.path() + "\\NUL.TXT"), CONVERTED);
    // Only the name as it stands removes the file: the scratch folder's own removal would not.
    std::string verbatim = "\\\\?\\" + dir.path() + "\\NUL.TXT";
    EXPECT_TRUE(DeleteFileW(std::wstring(verbatim.begin(), verbatim.end()).c_str()));
}

// A pipe is never connected to, in any form of its name: a server of the test's own sees no client.
struct pipe_case {
    const char* name;
    std::string prefix;  // what goes before the pipe's own name
    std::string ending;  // after it, and part of the name the server serves
};

void PrintTo(const pipe_case& row, std::ostream* out) {
    *out << row.name;
}

using pipe_test = scratch_test<pipe_case>;

TEST_P(pipe_test, is_never_connected) {
    const pipe_case& row = GetParam();
    std::string pipe = "quorbe-test-" + std::to_string(GetCurrentProcessId()) + "-" + row.name + row.ending;
    std::wstring server_name = L"\\\\.\\pipe\\" + std::wstring(pipe.begin(), pipe.end());
    HANDLE server = CreateNamedPipeW(server_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1,
                                     4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    OVERLAPPED waiting{};
    waiting.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_FALSE(ConnectNamedPipe(server, &waiting));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING)) << "no client before the run";
    std::string name = row.prefix + pipe;
    run_result result = run_program(quorbe_binary(), {name}, in_dir(dir.path()));
    EXPECT_EQ(result.output, BANNER + dos_text("Oops!  Cannot find file " + name + "\n") + "\a");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(WaitForSingleObject(waiting.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "a client connected";
    // The companion refuses the name as no file or folder it can take, and connects no more.
    run_result tree = run_program(tree_binary(), {"--check", name}, in_dir(dir.path()));
    EXPECT_EQ(tree.output, "");
    EXPECT_EQ(tree.errors, dos_text("quorbe-tree: " + name + " is neither a file nor a folder\n"));
    EXPECT_EQ(tree.status, 2);
    EXPECT_EQ(WaitForSingleObject(waiting.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the companion connected";
    CancelIo(server);
    CloseHandle(waiting.hEvent);
    CloseHandle(server);
}

INSTANTIATE_TEST_SUITE_P(
    pipes, pipe_test,
    testing::Values(pipe_case{"device_space", "\\\\.\\pipe\\", ""},
                    pipe_case{"device_space_with_slashes", "//./pipe/", ""},
                    pipe_case{"with_an_extension", "\\\\.\\pipe\\", ".TXT"}, pipe_case{"verbatim", "\\\\?\\pipe\\", ""},
                    pipe_case{"object_root", "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\", ""},
                    pipe_case{"object_space_root", "\\??\\GLOBALROOT\\Device\\NamedPipe\\", ""},
                    pipe_case{"object_root_in_lower_case", "\\\\?\\globalroot\\device\\namedpipe\\", ""}),
    row_name());

}  // namespace
