/*
 * Collects the GIF streams to benchmark by trying two fixed lists of names, first in the corpus
 * folder and then in the folder of generated images. Each file found is read whole into memory, so
 * later runs need no disk access for it. A missing file or folder costs a line on standard error,
 * not a failure, and the result may be empty.
 */
#include "bench/benchInputs.h"

#include <cstdio>

#include "tests/support/corpus.h"

namespace {

constexpr const char* CORPUS_FILES[] = {"harvesters",          "note",        "sample_big",
                                        "gifplayer-muybridge", "moon_impact", "hibiscus.regular",
                                        "interlaced",          "sample_1"};
constexpr const char* GENERATED_FILES[] = {"noise-1",    "noise-8",  "gradient-1",
                                           "gradient-8", "plasma-1", "plasma-8"};

// Appends `folder`/`name`.gif to `streams` when it is there, else says it is skipped.
void addFile(std::vector<BenchStream>& streams, const std::filesystem::path& folder,
             const char* name) {
    // The extension is appended, not replaced: replace_extension would turn hibiscus.regular into
    // hibiscus.gif.
    const auto file = folder / (std::string(name) + ".gif");
    std::error_code error;
    // With the error_code overload, a path that cannot be examined counts as missing instead of
    // throwing.
    if (!std::filesystem::is_regular_file(file, error)) {
        std::fprintf(stderr, "%s: not in %s; skipped\n", name, folder.c_str());
        return;
    }
    streams.push_back({name, file, readBytes(file)});
}

}  // namespace

std::vector<BenchStream> benchStreams() {
    std::vector<BenchStream> streams;
    if (const auto corpus = corpusDirectory()) {
        for (const char* name : CORPUS_FILES) addFile(streams, *corpus / "real", name);
    } else {
        std::fprintf(stderr, "no GIF corpus found; corpus files skipped\n");
    }
    const std::filesystem::path generated = TESSAVIEW_BENCH_GIFS;
    std::error_code error;
    if (std::filesystem::is_directory(generated, error)) {
        for (const char* name : GENERATED_FILES) addFile(streams, generated, name);
    } else {
        std::fprintf(stderr,
                     "%s not written (./build.sh bench writes it); generated images skipped\n",
                     generated.c_str());
    }
    return streams;
}
