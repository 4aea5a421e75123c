// Host primitives for Windows: the console, its keys and standard output.
#include "dos/host.h"
#include "dos/windows_keys.h"
#include "host_windows_parts.h"

#include <cstring>
#include <string>

namespace {

// The console input's mode before read_key changed it, and whether it needs restoring.
DWORD saved_input_mode = 0;
bool console_changed = false;

// The rest of the last key read at the console: the second half of an extended key, then its
// repeats, delivered by the next reads.
dos_key pending = {0, {0, 0}};
int pending_at = 0;
int pending_repeats = 0;

// The work file that a console event removes while it may be incomplete; the event comes on a
// thread of its own.
std::wstring new_file_path;
volatile LONG new_file_pending = 0;

// Set while the events that end the program are held back: the event's thread waits meanwhile.
volatile LONG events_held = 0;

// How long the event's thread sleeps between its looks at whether events are still held back.
constexpr DWORD HELD_EVENT_WAIT_MS = 1;

// Puts the console back and removes an incomplete work file, then lets Windows end the program as
// it does for the event; while the events are held back, it first waits for them to be let through.
BOOL WINAPI end_by_console_event(DWORD) {
    while (InterlockedCompareExchange(&events_held, 0, 0) != 0)
        Sleep(HELD_EVENT_WAIT_MS);
    host_restore_console();
    if (InterlockedExchange(&new_file_pending, 0) != 0)
        DeleteFileW(new_file_path.c_str());
    return FALSE;
}

// The first bytes of a UTF-8 character cut off at the end of the last console write.
unsigned char console_carry[4];
size_t console_carry_size = 0;

// Gives the length of the UTF-8 character that starts with byte, 0 when byte cannot start one.
size_t utf8_length(unsigned char byte) {
    return byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
}

// Reads one key from the console, raw: no echo, no line editing, Ctrl-C as character 3.
int read_console_key(HANDLE input) {
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode))
        return -1;
    saved_input_mode = mode;
    console_changed = true;
    SetConsoleMode(input, mode & ~(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    int key = -1;
    for (;;) {
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(input, &record, 1, &got) || got == 0)
            break;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
            continue;
        const KEY_EVENT_RECORD& pressed = record.Event.KeyEvent;
        DWORD state = pressed.dwControlKeyState;
        dos_key translated =
            dos_key_of({pressed.wVirtualKeyCode, pressed.wVirtualScanCode, pressed.uChar.UnicodeChar,
                        (state & SHIFT_PRESSED) != 0, (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0,
                        (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0});
        if (translated.count == 0)
            continue;
        // A key held down reports its repeats once: each is a press of its own.
        pending = translated;
        pending_at = 1;
        pending_repeats = static_cast<int>(presses_of(pressed.wRepeatCount)) - 1;
        key = translated.codes[0];
        break;
    }
    host_restore_console();
    return key;
}

}  // namespace

void catch_console_events() {
    SetConsoleCtrlHandler(end_by_console_event, TRUE);
}

void note_new_file(const wchar_t* path) {
    new_file_path = path;
    InterlockedExchange(&new_file_pending, 1);
}

void host_keep_new_file(void) {
    InterlockedExchange(&new_file_pending, 0);
}

void host_hold_ending_signals(bool hold) {
    InterlockedExchange(&events_held, hold ? 1 : 0);
}

bool is_console(HANDLE handle) {
    DWORD mode;
    return GetConsoleMode(handle, &mode) != 0;
}

bool write_console(HANDLE console, const unsigned char* bytes, size_t size) {
    std::string text(reinterpret_cast<const char*>(console_carry), console_carry_size);
    text.append(reinterpret_cast<const char*>(bytes), size);
    console_carry_size = 0;
    std::wstring wide;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = utf8_length(lead);
        if (length > 1 && i + length > text.size()) {
            bool prefix = true;
            for (size_t j = i + 1; j < text.size(); ++j)
                prefix = prefix && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80;
            if (prefix) {
                console_carry_size = text.size() - i;
                std::memcpy(console_carry, text.data() + i, console_carry_size);
                break;
            }
        }
        wchar_t character[3];
        int count = 0;
        if (length > 1 && i + length <= text.size())
            count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data() + i, static_cast<int>(length),
                                        character, 2);
        if (count > 0) {
            wide.append(character, static_cast<size_t>(count));
            i += length;
        } else {
            wide += static_cast<wchar_t>(lead);
            ++i;
        }
    }
    for (size_t done = 0; done < wide.size();) {
        DWORD put = 0;
        if (!WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(wide.size() - done), &put, nullptr) ||
            put == 0)
            return false;
        done += put;
    }
    return true;
}

bool host_is_char_device(host_file file) {
    return GetFileType(handle_of(file)) == FILE_TYPE_CHAR;
}

bool host_shows_utf8(host_file file) {
    // The console is written in its own characters, which host_write makes from UTF-8.
    return is_console(handle_of(file));
}

int read_key(void) {
    if (pending_at == pending.count && pending_repeats > 0) {
        --pending_repeats;
        pending_at = 0;
    }
    if (pending_at < pending.count)
        return pending.codes[pending_at++];
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(input))
        return read_console_key(input);
    // Redirected input: each byte is a key, and the end of the input is no answer at all.
    unsigned char byte;
    DWORD got = 0;
    return ReadFile(input, &byte, 1, &got, nullptr) && got == 1 ? byte : -1;
}

void host_restore_console(void) {
    if (console_changed)
        SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_input_mode);
    console_changed = false;
}

host_file host_standard_output() {
    return file_of(GetStdHandle(STD_OUTPUT_HANDLE));
}

host_file host_standard_error() {
    return file_of(GetStdHandle(STD_ERROR_HANDLE));
}

host_file host_standard_input() {
    return file_of(GetStdHandle(STD_INPUT_HANDLE));
}
