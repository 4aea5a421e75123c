// Standard output as a DOS text stream: unbuffered on a character device, else in 512 bytes.
#include "text_stream.h"

#include <cstring>

#include "stream_state.h"

namespace {

// Standard output is buffered in this many bytes unless it is a character device.
constexpr size_t STANDARD_OUTPUT_BUFFER_SIZE = 512;

unsigned char standard_output_buffer[STANDARD_OUTPUT_BUFFER_SIZE];
text_stream standard_output = {NO_HOST_FILE,
                               true,
                               false,
                               false,
                               false,
                               false,
                               standard_output_buffer,
                               STANDARD_OUTPUT_BUFFER_SIZE,
                               0,
                               0,
                               0,
                               0,
                               0,
                               nullptr,
                               {},
                               0,
                               nullptr,
                               {},
                               false,
                               false};
bool standard_output_is_device = false;
bool standard_output_shows_utf8 = false;

// The shading characters of the DOS code page and their UTF-8 forms (U+2591, U+2592, U+2593, U+2588).
struct shade_glyph {
    unsigned char code;
    const char* utf8;
};
constexpr shade_glyph SHADES[] = {
    {0xB0, "\xE2\x96\x91"}, {0xB1, "\xE2\x96\x92"}, {0xB2, "\xE2\x96\x93"}, {0xDB, "\xE2\x96\x88"}};

// Finds out what standard output is, once.
void open_standard_output() {
    if (standard_output.file == NO_HOST_FILE) {
        standard_output.file = host_standard_output();
        standard_output_is_device = host_is_char_device(standard_output.file);
        // A terminal is a character device: a pipe or a file is not asked.
        standard_output_shows_utf8 = standard_output_is_device && host_shows_utf8(standard_output.file);
    }
}

}  // namespace

void print_bytes(const char* text, size_t size) {
    open_standard_output();
    write_text_block(&standard_output, reinterpret_cast<const unsigned char*>(text), size);
}

void print_text(const char* text) {
    print_bytes(text, std::strlen(text));
    if (standard_output_is_device)
        flush_buffer(&standard_output);
}

void print_glyphs(const char* text) {
    open_standard_output();
    if (!standard_output_shows_utf8) {
        print_text(text);
        return;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        const char* glyph = nullptr;
        for (const auto& shade : SHADES)
            if (static_cast<unsigned char>(*p) == shade.code)
                glyph = shade.utf8;
        if (glyph != nullptr)
            print_bytes(glyph, std::strlen(glyph));
        else
            print_bytes(p, 1);
    }
    print_text("");
}

void flush_standard_output() {
    flush_buffer(&standard_output);
}

void exit_program(int status) {
    flush_buffer(&standard_output);
    host_restore_console();
    host_exit(status);
}
