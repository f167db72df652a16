// A PDF held in memory, indexed by its "obj" ... "endobj" spans.
#include "spam/checks/pdf_document.h"

#include "spam/checks/pdf_result.h"

#include <cstring>
#include <memory>
#include <string_view>

CPdfDocument::~CPdfDocument()
{
    objects.DeleteAll();
}

int32_t CPdfDocument::Open(const char* bytes, int32_t length)
{
    // The objects go before the bytes because their spans point into that copy. Clearing both
    // ahead of the header test leaves nothing of an earlier document behind when this open fails.
    objects.DeleteAll();
    this->bytes.Set(0, nullptr);
    if (!bytes || length < 5 || std::memcmp(bytes, "%PDF-", 5) != 0)
        return kPdfNotPdf;
    if (this->bytes.Set(length, bytes) != length) {
        this->bytes.Set(0, nullptr);
        return kPdfNotPdf;
    }
    ScanObjects();
    return kPdfOk;
}

int32_t CPdfDocument::GetObjectCount()
{
    if (objects.count == 0)
        ScanObjects();
    return objects.count;
}

int32_t CPdfDocument::GetObject(int32_t index, CPdfObject** object)
{
    if (index < 0 || index >= GetObjectCount())
        return kPdfNoObject;
    *object = objects.items[index];
    return kPdfOk;
}

void CPdfDocument::ScanObjects()
{
    objects.DeleteAll();
    if (bytes.length <= 0 || !bytes.data)
        return;
    const std::string_view text(bytes.data, static_cast<size_t>(bytes.length));
    size_t open = text.find("obj");
    while (open != std::string_view::npos) {
        const size_t begin = open + 3;
        const size_t end = text.find("endobj", begin);
        if (end == std::string_view::npos)
            return;
        if (end > begin) {
            auto object = std::make_unique<CPdfObject>(this, text.data() + begin, text.data() + end);
            // The unique_ptr owns the object until the list has taken it; when the list refuses,
            // the object is deleted here and the scan stops with the objects indexed so far.
            if (objects.SetAt(-1, object.get()) < 0)
                return;
            object.release();
        }
        // The 6 steps over "endobj" itself; otherwise the "obj" inside it would be found as the
        // opening of the next span.
        open = text.find("obj", end + 6);
    }
}
