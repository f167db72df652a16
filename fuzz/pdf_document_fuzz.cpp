// libFuzzer harness for the PDF reader: the input's first byte picks the
// length of a key taken from the bytes after it, the rest is opened as a
// PDF (with "%PDF-" put in front when it lacks it, so that most inputs are
// indexed). Every object is classified and read with the callers' keys and
// the picked one; spans must lie in order inside the document's bytes, and
// values and streams inside their spans.
#include "spam/checks/pdf_document.h"
#include "spam/checks/pdf_result.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

void ReadPdfObject(CPdfObject& object, std::string_view key)
{
    const std::string_view span(object.Begin(), static_cast<size_t>(object.End() - object.Begin()));
    Require(!span.empty());
    const int32_t classified = object.Classify();
    Require(classified == kPdfOk || classified == kPdfKeyMissing);
    Require(object.Type() >= kPdfTypeOther && object.Type() <= kPdfTypeXObject);
    Require(object.IsImage() == kPdfImage || object.IsImage() == kPdfNotImage);
    object.IsImageXObject();
    const std::string_view keys[] = {"/Type", "/Subtype", "/Width", "/Height", key};
    for (const std::string_view k : keys) {
        int32_t number = 0;
        object.GetNumber(k.data(), static_cast<int32_t>(k.size()), &number);
        std::string_view text;
        if (object.GetValue(k.data(), static_cast<int32_t>(k.size()), &text) == kPdfOk)
            Require(text.data() >= span.data() && text.data() + text.size() < span.data() + span.size() &&
                    span[static_cast<size_t>(text.data() + text.size() - span.data())] == '\n');
    }
    const int32_t length = object.GetStreamLength();
    // "stream", the data and "endstream" lie inside the span.
    Require(length >= 0 && (length == 0 || static_cast<size_t>(length) + 15 <= span.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 20)
        return 0;
    const size_t keyLength = std::min<size_t>(data[0] % 16, size - 1);
    const std::string_view key(reinterpret_cast<const char*>(data) + 1, keyLength);
    std::string bytes(reinterpret_cast<const char*>(data) + 1 + keyLength, size - 1 - keyLength);
    if (bytes.size() % 2 == 0)
        bytes.insert(0, "%PDF-");

    CPdfDocument doc;
    const int32_t opened = doc.Open(bytes.data(), static_cast<int32_t>(bytes.size()));
    Require(opened == kPdfOk || opened == kPdfNotPdf);
    bytes.assign(bytes.size(), 'o');  // the document reads its own copy
    const int32_t count = doc.GetObjectCount();
    Require(opened == kPdfOk || count == 0);
    const char* previousEnd = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        CPdfObject* object = nullptr;
        Require(doc.GetObject(i, &object) == kPdfOk && object);
        Require(object->Begin() < object->End() && (!previousEnd || object->Begin() > previousEnd));
        previousEnd = object->End();
        ReadPdfObject(*object, key);
    }
    CPdfObject* none = nullptr;
    Require(doc.GetObject(count, &none) == kPdfNoObject && doc.GetObject(-1, &none) == kPdfNoObject);
    doc.ScanObjects();
    Require(doc.GetObjectCount() == count);
    return 0;
}
