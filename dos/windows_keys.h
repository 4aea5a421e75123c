// Windows console keys as DOS keys, apart from the calls, so that every host can test the rule.
#ifndef QUORBE_DOS_WINDOWS_KEYS_H
#define QUORBE_DOS_WINDOWS_KEYS_H

// A key pressed at the Windows console, as its input record tells it.
struct console_key {
    unsigned virtual_key;  // the virtual key code (VK_...)
    unsigned scan_code;    // the keyboard's scan code
    unsigned character;    // the UTF-16 unit it types, 0 for none
    bool shift;
    bool control;
    bool alt;
};

// What one press gives a DOS program: no key (a modifier alone), a character, or an extended
// key, 0 followed by its DOS scan code.
struct dos_key {
    int count;  // 0, 1 or 2
    int codes[2];
};

// Gives the DOS key for a press: Escape by its key code whatever character comes with it; F1 to
// F12 with Shift, Ctrl or Alt by their DOS codes; Alt with a character as an extended key (so
// Alt+Y is no Y); other characters as they are (255 for one the DOS code page lacks); cursor and
// other keys as extended keys with their scan codes.
dos_key dos_key_of(const console_key& key);

// Gives how many presses a key event stands for by its repeat count: a key held down reports its
// repeats in one event, and a count of 0 or 1 is one press.
unsigned presses_of(unsigned repeat_count);

#endif
