// Google Benchmark of the tab expansion filter on text held in memory, on every scan path.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "filter/expand_tabs.h"
#include "filter/scan/text_scan.h"
#include "tests/memory_host.h"

namespace {

// Small enough to stay in the processor's caches, so that the scan is timed and not the memory.
constexpr size_t CORPUS_SIZE = 2 << 20;

// The texts the filter is timed on.
enum corpus_kind { RAW_HEADERS, CONVERTED_TEXT, HALF_TABS };

// Runs the filter over text in memory with the conversion's buffers and gives what it wrote.
std::string filtered(void (*filter)(text_stream*, text_stream*), const std::string& text) {
    set_memory_input(text);
    bool closed = false;
    return filter_in_memory(filter, STREAM_BUFFER_SIZE, STREAM_BUFFER_SIZE, &closed);
}

// Runs the filter once over the memory input as it stands; true when both streams closed well.
bool filter_once(void (*filter)(text_stream*, text_stream*)) {
    bool closed = false;
    filter_in_memory(filter, STREAM_BUFFER_SIZE, STREAM_BUFFER_SIZE, &closed);
    return closed;
}

// Sixteen MiB of C headers as they are (LF lines, tabs, trailing blanks), the same converted
// (CR LF lines, no tabs), or text that is half tabs.
const std::string& corpus(corpus_kind kind) {
    static std::string texts[3];
    std::string& made = texts[kind];
    if (!made.empty())
        return made;
    if (kind == HALF_TABS) {
        for (size_t i = 0; made.size() < CORPUS_SIZE; ++i)
            made += i % 40 == 39 ? '\n' : i % 2 == 0 ? '\t' : static_cast<char>('a' + i % 26);
        return made;
    }
    for (const char* name : {"/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/unistd.h",
                             "/usr/include/string.h", "/usr/include/fcntl.h"}) {
        std::ifstream file(name, std::ios::binary);
        made.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (made.empty())
        made = "int main(void)\n{\n\tint a;\t\t/* note */   \n\treturn 0;\n}\n";
    while (made.size() < CORPUS_SIZE)
        made += made;
    made.resize(CORPUS_SIZE);
    if (kind == CONVERTED_TEXT)
        made = filtered(expand_tabs_by_char, made);
    return made;
}

// Filters a corpus from memory to memory; state.range(0) is the corpus, state.range(1) the path.
void filter_corpus(benchmark::State& state) {
    auto path = static_cast<scan_path>(state.range(1));
    if (!scan_path_available(path)) {
        state.SkipWithError("this processor cannot take the path");
        return;
    }
    use_scan_path(path);
    const std::string& text = corpus(static_cast<corpus_kind>(state.range(0)));
    // The corpus is put in place once, and each open reads it from its start; what is written is
    // not kept: the filter's own work is what is timed.
    set_memory_input(text);
    discard_memory_output(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(filter_once(expand_tabs));
    discard_memory_output(false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    static const char* const names[] = {"raw headers", "converted text", "half tabs"};
    state.SetLabel(std::string(names[state.range(0)]) + ", " + scan_path_name(path));
}

// The character loop, the plain form that every path must equal.
void character_loop(benchmark::State& state) {
    const std::string& text = corpus(static_cast<corpus_kind>(state.range(0)));
    set_memory_input(text);
    discard_memory_output(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(filter_once(expand_tabs_by_char));
    discard_memory_output(false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(filter_corpus)
    ->Name("expand_tabs")
    ->ArgsProduct({{RAW_HEADERS, CONVERTED_TEXT, HALF_TABS},
                   {static_cast<int>(scan_path::avx512), static_cast<int>(scan_path::avx2),
                    static_cast<int>(scan_path::sse2), static_cast<int>(scan_path::portable)}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(character_loop)
    ->Name("expand_tabs_by_char")
    ->Arg(RAW_HEADERS)
    ->Arg(CONVERTED_TEXT)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
