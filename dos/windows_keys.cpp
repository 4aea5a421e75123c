// Windows console keys as DOS keys.
#include "windows_keys.h"

namespace {

// Virtual key codes of the Windows console.
constexpr unsigned VK_ESCAPE_KEY = 0x1B;
constexpr unsigned VK_F1_KEY = 0x70;
constexpr unsigned VK_F10_KEY = 0x79;
constexpr unsigned VK_F11_KEY = 0x7A;
constexpr unsigned VK_F12_KEY = 0x7B;
constexpr unsigned MODIFIER_KEYS[] = {0x10, 0x11, 0x12, 0x14, 0x90, 0x91, 0x5B,
                                      0x5C, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};

constexpr int ESCAPE = 27;
constexpr int EXTENDED_KEY = 0;

// A character the DOS code page has no place for.
constexpr int UNMAPPED_KEY = 255;
constexpr unsigned LAST_DOS_CHARACTER = 255;

// DOS scan codes of F1 and of F11, plain and with Shift, Ctrl and Alt.
constexpr int F1_CODES[] = {59, 84, 94, 104};
constexpr int F11_CODES[] = {133, 135, 137, 139};

// The low byte of a scan code is what DOS gives.
constexpr unsigned SCAN_CODE_MASK = 0xFF;

// Gives the column of the code tables for the modifiers held: plain, Shift, Ctrl, Alt.
int modifier_column(const console_key& key) {
    return key.shift ? 1 : key.control ? 2 : key.alt ? 3 : 0;
}

bool is_modifier(unsigned virtual_key) {
    for (unsigned modifier : MODIFIER_KEYS)
        if (virtual_key == modifier)
            return true;
    return false;
}

}  // namespace

dos_key dos_key_of(const console_key& key) {
    if (is_modifier(key.virtual_key))
        return {0, {0, 0}};
    if (key.virtual_key == VK_ESCAPE_KEY)
        return {1, {ESCAPE, 0}};
    if (key.virtual_key >= VK_F1_KEY && key.virtual_key <= VK_F10_KEY)
        return {2, {EXTENDED_KEY, F1_CODES[modifier_column(key)] + static_cast<int>(key.virtual_key - VK_F1_KEY)}};
    if (key.virtual_key == VK_F11_KEY || key.virtual_key == VK_F12_KEY)
        return {2, {EXTENDED_KEY, F11_CODES[modifier_column(key)] + static_cast<int>(key.virtual_key - VK_F11_KEY)}};
    // Alt with a key is an extended key, as on DOS; Ctrl and Alt together are AltGr, which types.
    if (key.character != 0 && key.alt && !key.control)
        return {2, {EXTENDED_KEY, static_cast<int>(key.scan_code & SCAN_CODE_MASK)}};
    if (key.character != 0)
        return {1, {key.character <= LAST_DOS_CHARACTER ? static_cast<int>(key.character) : UNMAPPED_KEY, 0}};
    return {2, {EXTENDED_KEY, static_cast<int>(key.scan_code & SCAN_CODE_MASK)}};
}

unsigned presses_of(unsigned repeat_count) {
    return repeat_count > 1 ? repeat_count : 1;
}
