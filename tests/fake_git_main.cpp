// A stand-in for git.exe in the Windows tests, which Wine has none of: in a folder with no .git it
// answers as git does outside a work tree; in one with a .git it fails, naming the folder it was
// started in, so that a test can see where git is run. Where QUORBE_FAKE_GIT_MARK names a file, it
// makes that file first, so that a test can see that a git planted in a tree never runs.
#include <cstdio>

#include <windows.h>

namespace {

// The status git ends with outside a work tree.
constexpr int OUTSIDE_A_WORK_TREE = 128;

}  // namespace

int main() {
    wchar_t mark[MAX_PATH];
    if (GetEnvironmentVariableW(L"QUORBE_FAKE_GIT_MARK", mark, MAX_PATH) > 0) {
        HANDLE made = CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made != INVALID_HANDLE_VALUE)
            CloseHandle(made);
    }
    if (GetFileAttributesW(L".git") == INVALID_FILE_ATTRIBUTES) {
        std::fputs("fatal: not a git repository (or any of the parent directories): .git\n", stderr);
        return OUTSIDE_A_WORK_TREE;
    }
    wchar_t folder[MAX_PATH];
    DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    char narrowed[4 * MAX_PATH];
    int size =
        WideCharToMultiByte(CP_UTF8, 0, folder, static_cast<int>(length), narrowed, sizeof narrowed, nullptr, nullptr);
    std::fprintf(stderr, "fatal: asked in %.*s\n", size, narrowed);
    return 1;
}
