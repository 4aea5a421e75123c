// Files that a 32-bit build must take like any other: larger than 4 GiB, or changed after 2038.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support.h"

namespace {

// A hole of 4.5 GiB between a first and a last line; the converted file holds the hole's NULs
// written out, so the run needs the room for them and some to spare.
constexpr uint64_t HOLE = 9ull << 29;
constexpr uint64_t ROOM_NEEDED = 10ull << 30;

const std::string FIRST = "first\tline\n";
const std::string LAST = "\nlast\tline\n";
const std::string FIRST_CONVERTED = "first   line\r\n";
const std::string LAST_CONVERTED = "\r\nlast    line\r\n";

// Gives size bytes of the file at path from offset on.
std::string bytes_at(const std::string& path, uint64_t offset, size_t size) {
    std::string bytes(size, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t got = fd < 0 ? -1 : pread(fd, bytes.data(), size, static_cast<off_t>(offset));
    if (fd >= 0)
        close(fd);
    return got == static_cast<ssize_t>(size) ? bytes : "<unreadable>";
}

TEST(large_file, past_4_gib_is_converted_whole) {
    scratch_dir dir;
    struct statvfs room;
    ASSERT_EQ(statvfs(dir.path().c_str(), &room), 0);
    if (static_cast<uint64_t>(room.f_bavail) * room.f_frsize < ROOM_NEEDED)
        GTEST_SKIP() << "the converted file needs about 10 GiB free beside it";
    std::string path = dir / "BIG.TXT";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, FIRST.data(), FIRST.size()), static_cast<ssize_t>(FIRST.size()));
    ASSERT_EQ(pwrite(fd, LAST.data(), LAST.size(), static_cast<off_t>(FIRST.size() + HOLE)),
              static_cast<ssize_t>(LAST.size()));
    ASSERT_EQ(close(fd), 0);
    run_result result = run_program(quorbe_binary(), {"BIG.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("BIG.TXT"));
    EXPECT_EQ(result.status, 0);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    uint64_t size = FIRST_CONVERTED.size() + HOLE + LAST_CONVERTED.size();
    EXPECT_EQ(static_cast<uint64_t>(status.st_size), size);
    EXPECT_EQ(bytes_at(path, 0, FIRST_CONVERTED.size() + 4), FIRST_CONVERTED + std::string(4, '\0'));
    EXPECT_EQ(bytes_at(path, size - LAST_CONVERTED.size() - 4, LAST_CONVERTED.size() + 4),
              std::string(4, '\0') + LAST_CONVERTED);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"BIG.TXT"});
}

TEST(large_file, changed_in_2040_is_converted) {
    scratch_dir dir;
    write_file(dir / "NOTES.TXT", FIRST);
    // 2040-01-01 00:00:00 UTC, past what 32 bits of seconds hold.
    const timespec times[2] = {{2208988800, 0}, {2208988800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "NOTES.TXT").c_str(), times, 0), 0);
    run_result result = run_program(quorbe_binary(), {"NOTES.TXT"}, in_dir(dir.path()));
    EXPECT_EQ(result.output, converting("NOTES.TXT"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir / "NOTES.TXT"), FIRST_CONVERTED);
}

}  // namespace
