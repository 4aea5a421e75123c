// Test support on every host: scratch directories, whole-file reads and writes, expected output.
#include "support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

scratch_dir::scratch_dir() {
    // A name that no other test, running now or before, has taken.
    static unsigned made = 0;
    auto base = std::filesystem::temp_directory_path();
    for (int tries = 0; tries < 1000; ++tries) {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        // The counter goes up on failed tries too, so names made by one process differ even when
        // the clock gives the same stamp twice.
        auto candidate = base / ("quorbe-test-" + std::to_string(stamp % 1000000007) + "-" + std::to_string(made++));
        std::error_code error;
        // Gives true only when this call made the directory; a name already taken gives false, and
        // the next try uses another.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate.string();
            return;
        }
    }
    // A temporary directory that can't be written to ends here too, after 1000 failed tries.
    std::abort();
}

scratch_dir::~scratch_dir() {
    // With an error code remove_all reports failure instead of throwing, which in a destructor
    // would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> scratch_dir::entries(const std::string& sub) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sub.empty() ? path_ : path_ + "/" + sub))
        names.push_back(entry.path().filename().string());
    // The iterator gives entries in no set order, so tests could not compare them with a fixed
    // list unsorted.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Gives a path as the host's file system takes it: on Windows, a name in UTF-8 as its UTF-16.
std::filesystem::path host_path(const std::string& path) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
#else
    return std::filesystem::path(path);
#endif
}

}  // namespace

void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(host_path(path).parent_path());
    // Binary mode keeps Windows from writing each "\n" as "\r\n". The stream closes on return, so
    // a program run next finds the bytes in the file.
    std::ofstream file(host_path(path), std::ios::binary | std::ios::trunc);
    file << bytes;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // An empty file passes this check and gives "", which tells it from a missing one.
    if (!file)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

run_options in_dir(const std::string& directory, const std::string& input) {
    run_options options;
    options.directory = directory;
    options.input = input;
    return options;
}

std::string quorbe_binary() {
    return QUORBE_BINARY;
}

std::string tree_binary() {
    return QUORBE_TREE_BINARY;
}

std::string faulty_binary() {
    return QUORBE_FAULTY_BINARY;
}

#ifdef QUORBE_FAULTY_TREE_BINARY
std::string faulty_tree_binary() {
    return QUORBE_FAULTY_TREE_BINARY;
}
#endif

std::string dos_text(const std::string& text) {
    std::string widened;
    for (char c : text) {
        // "a\nb" becomes "a\r\nb", but "\r\n" becomes "\r\r\n", so text should come with bare line
        // feeds.
        if (c == '\n')
            widened += '\r';
        widened += c;
    }
    return widened;
}

std::string converting(const std::string& name) {
    return dos_text("Converting tabs to spaces in " + name + " ...\n");
}
