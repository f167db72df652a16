// Language identification of short texts: CLanguageIdentifier::ClassifyText
// beside libexttextcat's own textcat_Classify with the same fingerprints on
// the same texts.
#include "mailcore/rules/language_identifier.h"
#include "mailcore/rules/rule_result.h"
#include "tests/support/build_paths.h"

#include <benchmark/benchmark.h>
#include <textcat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Both benchmarks load the fingerprints once and read all texts into memory before the timed loop,
// so neither set-up nor file reading enters the result. One iteration then classifies the whole
// set of 20 texts in order. Failed loading marks the run as an error and returns before any text
// is read.
const std::string kConfig = std::string(SourceFolder()) + "/data/language/textcat.cfg";

// The language fixtures of the tests, one text per language.
std::vector<std::string> Texts()
{
    static const char* const kNames[] = {
        "norwegian", "french", "german", "italian", "chinese-big5", "chinese-gb2312", "spanish",
        "portuguese", "danish", "icelandic", "swedish", "finnish", "dutch", "english", "polish",
        "czech-iso8859_2", "hungarian", "turkish", "romanian", "afrikaans",
    };
    std::vector<std::string> texts;
    for (const char* name : kNames) {
        // A file that cannot be opened adds an empty string, so the list keeps one entry per name.
        std::ifstream file(std::string(SourceFolder()) + "/tests/mailcore/data/language/" + name + ".txt");
        std::ostringstream text;
        text << file.rdbuf();
        texts.push_back(text.str());
    }
    return texts;
}

void BM_Classify(benchmark::State& state)
{
    CLanguageIdentifier identifier;
    if (identifier.Load(kConfig.c_str()) != kLanguageOk) {
        state.SkipWithError("fingerprints not loaded");
        return;
    }
    std::vector<std::string> texts = Texts();
    for (auto _ : state) {
        for (const std::string& text : texts) {
            // Both outputs are reset for each text, so no result carries over from the one before.
            int32_t index = -1;
            double score = 0;
            identifier.ClassifyText(text.data(), static_cast<int32_t>(text.size()), &index, &score);
            // Keeps the compiler from dropping the result as unused.
            benchmark::DoNotOptimize(index);
        }
    }
    // Items are texts, not iterations: 1,000 iterations over 20 texts count as 20,000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * texts.size());
}
BENCHMARK(BM_Classify)->Unit(benchmark::kMicrosecond);

void BM_TextcatClassify(benchmark::State& state)
{
    void* handle = textcat_Init(kConfig.c_str());
    if (!handle) {
        state.SkipWithError("fingerprints not loaded");
        return;
    }
    std::vector<std::string> texts = Texts();
    for (auto _ : state) {
        for (const std::string& text : texts)
            benchmark::DoNotOptimize(textcat_Classify(handle, text.data(), text.size()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * texts.size());
    // The handle is released only after the last classification has used it.
    textcat_Done(handle);
}
BENCHMARK(BM_TextcatClassify)->Unit(benchmark::kMicrosecond);

}  // namespace
