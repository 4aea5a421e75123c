// Google Benchmark of the tab expansion filter on text held in memory.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include "filter/expand_tabs.h"
#include "tests/memory_host.h"

namespace {

constexpr size_t CORPUS_SIZE = 16 << 20;

// Sixteen MiB of C headers, or of made-up source text when there are none.
const std::string& corpus(bool dos_lines) {
    static std::string text[2];
    std::string& made = text[dos_lines];
    if (made.empty()) {
        for (const char* name : {"/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/unistd.h"}) {
            std::ifstream file(name, std::ios::binary);
            made.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        if (made.empty())
            made = "int main(void)\n{\n\tint a;\t\t/* note */   \n\treturn 0;\n}\n";
        while (made.size() < CORPUS_SIZE)
            made += made;
        made.resize(CORPUS_SIZE);
        if (dos_lines) {
            set_memory_input(made);
            text_stream *input, *output;
            open_memory_streams(&input, &output);
            expand_tabs(input, output);
            close_text_stream(input);
            close_text_stream(output);
            made = memory_output();
            clear_memory_output();
        }
    }
    return made;
}

// Filters the corpus from memory to memory; state.range(0) is 1 for CR LF lines, 0 for LF lines.
template <void (*filter)(text_stream*, text_stream*)>
void filter_corpus(benchmark::State& state) {
    const std::string& text = corpus(state.range(0) != 0);
    for (auto _ : state) {
        set_memory_input(text);
        text_stream *input, *output;
        open_memory_streams(&input, &output);
        filter(input, output);
        close_text_stream(input);
        close_text_stream(output);
        benchmark::DoNotOptimize(memory_output().data());
        clear_memory_output();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(filter_corpus<expand_tabs>)->Name("expand_tabs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(filter_corpus<expand_tabs_by_char>)->Name("expand_tabs_by_char")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
