// Charset conversion throughput per charset family: CCodeTables::ConvertBuffer
// beside glibc iconv on the same text (about 256 KB of mixed ASCII and the
// family's own letters). Run from any folder: the multibyte tables are read
// from the build's codetables folder.
#include "foundation/codecs/charset_table.h"
#include "foundation/codecs/code_tables.h"
#include "foundation/codecs/file_table.h"
#include "tests/support/iconv_text.h"
#include "tests/support/build_paths.h"

#include <benchmark/benchmark.h>

#include <iconv.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Counted in UTF-16 units, not bytes; the encoded sample's size depends on the family's source
// charset.
constexpr size_t kSampleChars = 128 * 1024;

// The numbers from and to are for ConvertBuffer, the two names for iconv, and both pairs must mean
// the same conversion. The letters must exist in the source charset, because Sample encodes them
// into it.
struct Family {
    const char* name;
    int32_t from;
    int32_t to;
    const char* iconvFrom;
    const char* iconvTo;
    std::vector<char16_t> letters;  // the family's characters the sample mixes with ASCII
};

// Both ends are included: 0x410 to 0x44F gives 64 characters. last must be below 0xFFFF, or c
// would wrap to 0 and the loop would not end.
std::vector<char16_t> Range(char16_t first, char16_t last)
{
    std::vector<char16_t> values;
    for (char16_t c = first; c <= last; ++c)
        values.push_back(c);
    return values;
}

// Values of a multibyte table's double-byte codes with lead bytes in [lead, last].
std::vector<char16_t> TableLetters(int32_t charset, unsigned lead, unsigned last)
{
    // Without the table the list stays empty, and Sample then writes ASCII words only.
    const CFileTable* table = GetFileTable(CodeTablesFolder(), charset);
    std::vector<char16_t> values;
    if (!table)
        return values;
    // Runs from the first lead byte's 0x00 trail to the last one's 0xFF: 0xB0 and 0xD7 give codes
    // 0xB000 to 0xD7FF. A code is kept only if it has a value and that value maps back to the same
    // code, which drops unassigned codes and duplicate encodings.
    for (unsigned code = lead << 8; code <= (last << 8 | 0xFF); ++code)
        if (table->forward[code] && table->reverse[table->forward[code]] == code)
            values.push_back(table->forward[code]);
    return values;
}

// Built on first use, which is when AllFamilies registers the benchmarks, before main runs. The
// vector must not change afterwards: Sample works out a family's index from its address, and the
// benchmark arguments are indexes too.
std::vector<Family>& Families()
{
    static std::vector<Family> families = {
        {"latin1_to_utf8", 0, 2, "CP1252", "UTF-8", Range(0xC0, 0xFF)},
        {"utf8_to_latin1", 2, 0, "UTF-8", "CP1252", Range(0xC0, 0xFF)},
        {"cyrillic_1251_to_koi8", 10, 11, "CP1251", "KOI8-R", Range(0x410, 0x44F)},
        {"cyrillic_1251_to_utf8", 10, 2, "CP1251", "UTF-8", Range(0x410, 0x44F)},
        {"greek_utf8_to_1253", 2, 4, "UTF-8", "CP1253", Range(0x391, 0x3A1)},
        {"utf8_to_ucs2", 2, 3, "UTF-8", "UCS-2LE", Range(0x410, 0x44F)},
        {"gb2312_to_utf8", 17, 2, "CP936", "UTF-8", TableLetters(17, 0xB0, 0xD7)},
        {"utf8_to_gb2312", 2, 17, "UTF-8", "CP936", TableLetters(17, 0xB0, 0xD7)},
        {"big5_to_utf8", 18, 2, "CP950", "UTF-8", TableLetters(18, 0xA4, 0xC6)},
        {"korean_to_utf8", 19, 2, "CP949", "UTF-8", TableLetters(19, 0xB0, 0xC8)},
        {"shiftjis_to_utf8", 20, 2, "CP932", "UTF-8", TableLetters(20, 0x88, 0x9F)},
        {"utf8_to_shiftjis", 2, 20, "UTF-8", "CP932", TableLetters(20, 0x88, 0x9F)},
        {"eucjp_to_shiftjis", 22, 20, "EUC-JP", "SHIFT_JIS", TableLetters(20, 0x88, 0x9F)},
    };
    return families;
}

// The family's sample in its source charset: words of ASCII and of its letters.
const std::string& Sample(const Family& family)
{
    static std::vector<std::string> samples(Families().size());
    // family must be a reference into Families(), not a copy, or the pointer difference would be
    // meaningless.
    std::string& sample = samples[&family - Families().data()];
    // An empty string marks a sample not made yet, so both benchmarks share one text per family.
    if (!sample.empty())
        return sample;
    std::mt19937 rng(7);
    std::u16string text;
    // Stops after the first whole word that reaches the limit. A word has 2 to 8 characters plus a
    // separator, so the text is at most 8 characters over.
    while (text.size() < kSampleChars) {
        // Decided per word, not per character: about two words in three use the family's letters.
        const bool own = rng() % 3 != 0 && !family.letters.empty();
        const size_t word = 2 + rng() % 7;
        for (size_t i = 0; i < word; ++i)
            text.push_back(own ? family.letters[rng() % family.letters.size()] : static_cast<char16_t>('a' + rng() % 26));
        text.push_back(rng() % 12 ? u' ' : u'\n');
    }
    std::string ucs2;
    for (char16_t c : text) {
        // Low byte first, to match the UCS-2LE named below whatever the host's byte order.
        ucs2.push_back(static_cast<char>(c & 0xFF));
        ucs2.push_back(static_cast<char>(c >> 8));
    }
    CIconvText encoder(family.iconvFrom, "UCS-2LE");
    // A failed conversion leaves the sample empty; BM_Quarn then reports an error because its
    // output is empty.
    sample = encoder.Convert(ucs2).value_or(std::string());
    return sample;
}

void BM_Quarn(benchmark::State& state)
{
    const Family& family = Families()[state.range(0)];
    const std::string& input = Sample(family);
    CCodeTables tables(CodeTablesFolder(), -1, 0);
    state.SetLabel(family.name);
    for (auto _ : state) {
        // A fresh output each time, so its allocation is timed; BM_Iconv writes into one buffer
        // made beforehand.
        CStr out;
        const int result = tables.ConvertBuffer(family.from, family.to, input.data(),
                                                static_cast<int32_t>(input.size()), out);
        if (result != kCharsetOk || out.length == 0) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(out.data);
    }
    // Both sides count input bytes, so the rates compare even where the output is larger.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_Iconv(benchmark::State& state)
{
    const Family& family = Families()[state.range(0)];
    const std::string& input = Sample(family);
    iconv_t cd = iconv_open(family.iconvTo, family.iconvFrom);
    // Four output bytes per input byte is more than any listed family needs; one-byte letters, for
    // example, become two bytes in UTF-8.
    std::string out(input.size() * 4 + 16, '\0');
    state.SetLabel(family.name);
    for (auto _ : state) {
        // Puts the descriptor back in its initial state, so no pass depends on the one before.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv moves these pointers and counts as it goes, so they are set anew for every pass.
        // The cast only suits its signature; the input isn't written.
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        char* w = out.data();
        size_t room = out.size();
        if (iconv(cd, &in, &inLeft, &w, &room) == static_cast<size_t>(-1)) {
            state.SkipWithError("iconv failed");
            break;
        }
        benchmark::DoNotOptimize(w);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Passes each family's index as the argument that the benchmarks read back with state.range(0), so
// a family added to the list is picked up by both sides.
void AllFamilies(benchmark::internal::Benchmark* bench)
{
    for (size_t i = 0; i < Families().size(); ++i)
        bench->Arg(static_cast<int64_t>(i));
}

BENCHMARK(BM_Quarn)->Apply(AllFamilies);
BENCHMARK(BM_Iconv)->Apply(AllFamilies);

}  // namespace
