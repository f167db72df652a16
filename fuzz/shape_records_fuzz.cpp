// libFuzzer harness for the records of the spam-shape data files: any bytes
// read without fault; every record read counts a document, every word
// counted is a shape word ("st_" and at most 11 codes), counted no more
// often than there were documents.
#include "fuzz/fuzz_check.h"
#include "message/word_table.h"
#include "spam/learning/shape_records.h"
#include "spam/learning/spam_shape_word.h"

#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CWordTable counts(101);
    int32_t documents = 0;
    const int result =
        ReadShapeRecords(std::string_view(reinterpret_cast<const char*>(data), size), counts, documents);
    Check(result == kShapeRecordsRead || result == kShapeRecordsBroken);
    Check(documents >= 0 && static_cast<size_t>(documents) <= size / 7);
    counts.ForEachEntry([&](const CWordEntry& entry) {
        const char* word = counts.WordOf(entry);
        Check(std::strncmp(word, "st_", 3) == 0 && std::strlen(word) <= 3 + kSpamShapeMaxValues);
        Check(static_cast<int32_t>(entry.Count()) <= documents);
        return true;
    });
    return 0;
}
