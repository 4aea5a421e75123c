// Terminal key sequences as DOS extended keys: the scan code of a cursor or function key.
#include "terminal_keys.h"

namespace {

// A sequence longer than this is taken as an unknown key.
constexpr int SEQUENCE_LIMIT = 32;

// A key sequence ends with a byte in this range; parameters and intermediates come before it.
constexpr int FINAL_BYTE_FIRST = 0x40, FINAL_BYTE_LAST = 0x7E;

// A parameter this large is no key's: its digits are counted no further.
constexpr int NUMBER_LIMIT = 1000;

// The scan code given for a key sequence that is not known.
constexpr int UNKNOWN_SCAN_CODE = 0;

// DOS scan codes of the cursor and function keys.
constexpr int F1 = 59, F5 = 63, F11 = 133, F12 = 134;
constexpr int HOME = 71, UP = 72, PAGE_UP = 73, LEFT = 75, CENTER = 76, RIGHT = 77;
constexpr int END = 79, DOWN = 80, PAGE_DOWN = 81, INSERT = 82, DELETE = 83, SHIFT_TAB = 15;

// Gives the scan code for the final letter of a cursor or function key sequence.
int letter_scan_code(int letter) {
    switch (letter) {
    case 'A': return UP;
    case 'B': return DOWN;
    case 'C': return RIGHT;
    case 'D': return LEFT;
    case 'E': return CENTER;
    case 'F': return END;
    case 'H': return HOME;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return F1 + (letter - 'P');
    case 'Z': return SHIFT_TAB;
    default: return UNKNOWN_SCAN_CODE;
    }
}

// Gives the scan code for a numbered key sequence, ESC [ number ~.
int number_scan_code(int number) {
    switch (number) {
    case 1:
    case 7: return HOME;
    case 2: return INSERT;
    case 3: return DELETE;
    case 4:
    case 8: return END;
    case 5: return PAGE_UP;
    case 6: return PAGE_DOWN;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return F1 + (number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return F5 + 1 + (number - 17);
    case 23: return F11;
    case 24: return F12;
    default: return UNKNOWN_SCAN_CODE;
    }
}

}  // namespace

int read_escape_sequence(int (*next_byte)(int wait_ms), int wait_ms) {
    int introducer = next_byte(wait_ms);
    if (introducer < 0)
        return -1;
    if (introducer == 'O') {
        int letter = next_byte(wait_ms);
        return letter < 0 ? UNKNOWN_SCAN_CODE : letter_scan_code(letter);
    }
    if (introducer != '[')
        return UNKNOWN_SCAN_CODE;
    // ESC [ parameters final: the first parameter and the final byte tell the key.
    int number = 0;
    bool first_parameter = true;
    for (int length = 0; length < SEQUENCE_LIMIT; ++length) {
        int byte = next_byte(wait_ms);
        if (byte < 0)
            return UNKNOWN_SCAN_CODE;
        if (length == 0 && byte == '[') {
            // The Linux console sends F1 to F5 as ESC [ [ A to ESC [ [ E.
            int letter = next_byte(wait_ms);
            return letter >= 'A' && letter <= 'E' ? F1 + (letter - 'A') : UNKNOWN_SCAN_CODE;
        }
        if (byte >= '0' && byte <= '9' && first_parameter) {
            if (number < NUMBER_LIMIT)
                number = number * 10 + (byte - '0');
        } else if (byte == ';')
            first_parameter = false;
        else if (byte >= FINAL_BYTE_FIRST && byte <= FINAL_BYTE_LAST)
            return byte == '~' ? number_scan_code(number) : letter_scan_code(byte);
    }
    return UNKNOWN_SCAN_CODE;
}
