// libFuzzer harness for the byte ranges a GET answers from a "Range:"
// value. Beyond crashes it checks that every range resolved lies inside
// the file and runs forwards, that the ranges are apart from each other
// and ask no more than the file, and that a multipart body's length is the
// sum of what it sends.
#include "fuzz/fuzz_check.h"
#include "web/dav/http_file_source.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes give the file's size.
    const int64_t total = data[0] | (data[1] << 8);
    const std::string value(reinterpret_cast<const char*>(data + 2), size - 2);
    std::vector<FileByteRange> ranges;
    if (!CHTTPFileSource::ResolveRanges(value.c_str(), total, ranges)) {
        Check(ranges.empty());
        return 0;
    }
    Check(ranges.size() <= CHTTPFileSource::kMaxRanges);
    int64_t bytes = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const FileByteRange& range = ranges[i];
        Check(range.first >= 0 && range.first <= range.last && range.last < total);
        for (size_t j = 0; j < i; ++j)
            Check(range.first > ranges[j].last + 1 || ranges[j].first > range.last + 1);
        bytes += range.last - range.first + 1;
    }
    Check(bytes <= total);
    CHTTPFileSource source(-1, total);
    source.SetRanges(ranges, "b", "text/plain");
    Check(ranges.size() > 1 || source.BodyLength() == bytes);
    Check(source.BodyLength() >= bytes);
    return 0;
}
