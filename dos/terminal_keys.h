// Terminal key sequences as DOS extended keys, for hosts whose keyboard is a terminal.
#ifndef QUORBE_DOS_TERMINAL_KEYS_H
#define QUORBE_DOS_TERMINAL_KEYS_H

// Reads what follows an Escape through next_byte, waiting at most wait_ms for each byte: gives
// -1 when nothing follows (a lone Escape), else the DOS scan code of the key it stands for, 0 for
// a sequence that is not known.
int read_escape_sequence(int (*next_byte)(int wait_ms), int wait_ms);

#endif
