// The spam blocker's checks of the images of a message.
#include "spam/checks/image_checks.h"

#include "foundation/files/path_names.h"
#include "foundation/images/image_probe.h"
#include "foundation/text/ascii_case.h"
#include "foundation/text/search.h"
#include "message/word_table.h"
#include "spam/checks/pdf_document.h"
#include "spam/checks/pdf_object.h"
#include "spam/checks/pdf_result.h"
#include "spam/checks/tag_attribute.h"
#include "spam/spam_context.h"
#include "spam/spam_verdict.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr int64_t kSmallImageFile = 16384;
constexpr int32_t kPdfProbeLimit = 65536;

void CountWord(CSpamContext& context, const std::string& word)
{
    context.GetWords().Increment(word.c_str(), 1);
}

// The leading decimal number of a value (0 for none), bounded.
int32_t LeadingNumber(std::string_view value)
{
    // Reading stops once the number has seven digits, so the result is at most 9999999 and fits 32
    // bits. "120px" gives 120, "12345678" gives 1234567, and "auto" or a leading blank gives 0.
    int64_t number = 0;
    for (size_t i = 0; i < value.size() && AsciiIsDigit(value[i]) && number < 1000000; ++i)
        number = number * 10 + (value[i] - '0');
    return static_cast<int32_t>(number);
}

// The value after "name:" in a style (blanks skipped), up to ';'.
std::string StyleValue(std::string_view style, std::string_view name)
{
    // The name is passed with its colon: "width:" in "width: 120px; height: 80px" gives "120px". A
    // style without it gives an empty string, which makes CheckImageTags pass over the image.
    const char* found = MemFindNoCase(style.data(), static_cast<int32_t>(style.size()), name.data(),
                                      static_cast<int32_t>(name.size()));
    if (!found)
        return {};
    std::string_view value = style.substr(static_cast<size_t>(found - style.data()) + name.size());
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    return std::string(value.substr(0, value.find(';')));
}

// The image type a source's file extension names.
int32_t SourceImageType(const CStr& source)
{
    // A source that is empty or has no extension counts as a GIF; only an extension that names
    // none of the types below gives kOtherImageType.
    if (source.length <= 0)
        return kImageGif;
    char* extension = GetFileExtension(source.data);
    if (!extension)
        return kImageGif;
    const std::string_view view(extension);
    int32_t type = kOtherImageType;
    // The type is searched for anywhere in the extension, so further characters around it do no
    // harm.
    if (MemFindNoCase(view.data(), static_cast<int32_t>(view.size()), "gif", 3))
        type = kImageGif;
    else if (MemFindNoCase(view.data(), static_cast<int32_t>(view.size()), "png", 3))
        type = kImagePng;
    else if (MemFindNoCase(view.data(), static_cast<int32_t>(view.size()), "jpg", 3) ||
             MemFindNoCase(view.data(), static_cast<int32_t>(view.size()), "jpeg", 4))
        type = kImageJpeg;
    // The extension is a heap copy that belongs to this function, so each path past the null test
    // must free it.
    std::free(extension);
    return type;
}

}  // namespace

void AddImageTokens(int64_t fileSize, int32_t width, int32_t height, CSpamContext& context)
{
    // 64-bit values keep the area and w * 100 from overflowing. An image of 600 x 400 gives
    // "img120x80", "imgr15" (60000 / 400 / 10) and "imga96" (240000 / 2500).
    const int64_t w = width;
    const int64_t h = height;
    const int64_t area = w * h;
    CountWord(context, "img" + std::to_string(w / 5) + "x" + std::to_string(h / 5));
    CountWord(context, "imgr" + std::to_string(h != 0 ? w * 100 / h / 10 : w * 100 / 10));
    CountWord(context, "imga" + std::to_string(area / 2500));
    // The inner division is a whole one, so with an area the density is 0 for a file of fewer
    // bytes than pixels and 10 for any other.
    const int64_t density = area != 0 ? std::min<int64_t>(10 * (fileSize / area), 10) : fileSize;
    CountWord(context, "imgd" + std::to_string(density));
    CountWord(context, "imga" + std::to_string(area / 2500) + "d" + std::to_string(density));
    if (density <= 4) {
        CountWord(context, "xtwgximgsparse");
        context.GetContentWords().Clear();
    }
}

void CheckLargeImage(const char* name, SpamHitRecord& hit, int32_t action, int32_t type, int32_t width,
                     int32_t height, int64_t& areaSum, int64_t fileSize, CSpamContext& context)
{
    if (action == kSpamActionNone)
        return;
    const int64_t w = width;
    const int64_t h = height;
    // The area is added before the shape is tested, so images too small to record anything still
    // count towards the sum CheckImageArea judges.
    areaSum += w * h;
    // The ratio is a whole number: 800 x 600 gives 1 and passes, 600 x 800 gives 0 and is refused,
    // and a width of four heights or more is refused too. A height of 0 avoids the division and
    // then fails the height test.
    const int64_t ratio = h != 0 ? w / h : w;
    if (ratio < 1 || ratio >= 4 || (h + 2 * w) / 3 <= 150 || h <= 200)
        return;
    const std::string reason = std::string(name ? name : "") + " screen image was found";
    const std::string data = std::to_string(w) + " x " + std::to_string(h);
    // An unknown size counts as small, so the remote images from CheckImageTags, which have no
    // file size, can still record a hit.
    const bool small = fileSize == kUnknownImageSize || fileSize <= kSmallImageFile;
    if (type == kImageJpeg) {
        if (small) {
            context.AddHit(hit, action, "xtwgxlargejpg", reason.c_str(), data.c_str());
            context.GetContentWords().Clear();
            CountWord(context, "badjpg" + std::to_string(10 * ratio));
        }
        // Large JPEGs get this word too, while a small one gets both: 1000 x 400 has ratio 2 and
        // counts "badjpg20" and "jpg20".
        CountWord(context, "jpg" + std::to_string(10 * ratio));
    } else if (type == kImagePng || type == kImageGif) {
        if (small) {
            context.AddHit(hit, action, type == kImagePng ? "xtwgxlargepng" : "xtwgxlargegif", reason.c_str(),
                           data.c_str());
            context.GetContentWords().Clear();
        }
    } else {
        // For other types the file size does not matter, and the content words stay.
        context.AddHit(hit, action, "xtwgxlargeimage", reason.c_str(), data.c_str());
    }
}

void CheckImageTags(SpamHitRecord& hit, int32_t webBugAction, SpamHitRecord& imageHit, int32_t imageAction,
                    const char* text, int32_t& imageCount, int64_t& areaSum, CSpamContext& context)
{
    if (!text)
        return;
    const std::string_view view(text);
    // Asked again before each tag, so the scan and the count of images stop as soon as neither
    // action applies any more.
    const auto applies = [&] {
        return (webBugAction != kSpamActionNone && context.ShouldApply(webBugAction)) ||
               (imageAction != kSpamActionNone && context.ShouldApply(imageAction));
    };
    for (const char* found = MemFindNoCase(view.data(), static_cast<int32_t>(view.size()), "<img", 4);
         found && applies();) {
        const size_t start = static_cast<size_t>(found - view.data());
        const size_t end = std::min(view.find('>', start), view.size());
        const char* tag = view.data() + start;
        const int32_t length = static_cast<int32_t>(end - start);
        // The next tag is looked up before this one is judged, because the continue statements
        // below rely on found having moved on; otherwise the loop would not end.
        found = MemFindNoCase(view.data() + start + 4, static_cast<int32_t>(view.size() - start - 4), "<img", 4);
        // Counted before the size is known, so an image without width or height still counts.
        ++imageCount;
        CStr width = SpamTagAttribute(tag, length, "width");
        CStr height = SpamTagAttribute(tag, length, "height");
        std::string w(width.View());
        std::string h(height.View());
        // The style is read only when both attributes are missing. A tag with just one of them is
        // passed over.
        if (w.empty()) {
            if (!h.empty())
                continue;
            const CStr style = SpamTagAttribute(tag, length, "style");
            w = StyleValue(style.View(), "width:");
            h = StyleValue(style.View(), "height:");
        }
        if (w.empty() || h.empty())
            continue;
        int32_t wide = LeadingNumber(w);
        int32_t high = LeadingNumber(h);
        // One value starting with '0' makes both sides 1, so "0" x "500" is treated as a tracking
        // image and not as a large one.
        if (w.front() == '0' || h.front() == '0')
            wide = high = 1;
        const CStr source = SpamTagAttribute(tag, length, "src");
        // A value without a leading number is 0 and fits neither test. A "cid:" source names a
        // part of the message itself, which CheckImagePart measures from its bytes.
        if (wide != 0 && high != 0 && (wide != 1 || high != 1) && !AsciiStartsWithNoCase(source.View(), "cid:"))
            CheckLargeImage("remote", imageHit, imageAction, SourceImageType(source), wide, high, areaSum,
                            kUnknownImageSize, context);
        if (wide == 1 && high == 1 && source.View().find('?') != std::string_view::npos &&
            webBugAction != kSpamActionNone)
            context.AddHit(hit, webBugAction, "xtwgxwebbug",
                           "a 'webbug' (1 x 1 or n x 0 pixel image tracking email viewing) was found", nullptr);
    }
}

void CheckImageArea(SpamHitRecord& hit, int32_t action, int32_t imageCount, int64_t areaSum,
                    int32_t linkedImageCount, int32_t textLength, CSpamContext& context)
{
    if (action == kSpamActionNone)
        return;
    // Both limits are exclusive. The sum is shown as one picture 600 pixels wide: 300000 gives
    // "600 x 500".
    if (areaSum > 192500 && areaSum < 960000) {
        const std::string data = "600 x " + std::to_string(areaSum / 600);
        context.AddHit(hit, action, "xtwgxlargeimgarea", "multiple embedded images cover excess area", data.c_str());
    }
    // Only a message that is rejected and not allowed is closed to the second finding; the area
    // finding above does not ask.
    const bool open = context.IsAllowed() || !context.IsRejected();
    const bool fewImages = (imageCount == 1 && textLength < 800) ||
                           (linkedImageCount > 0 && linkedImageCount <= 2 && imageCount <= 2);
    if (open && imageCount > 0 && fewImages)
        context.AddHit(hit, action, "xtwgxlinkedimage", "suspicious image detected", nullptr);
}

// The results describe the last image found, and dominant compares its stream with the bytes read,
// not the whole file. With 40000 bytes read and 5 objects, a stream of 37000 is dominant, as 40000
// - 3072 = 36928 is less.
bool ProbePdfImageBytes(const char* bytes, int32_t length, int32_t* width, int32_t* height, int32_t* dataLength,
                        bool* dominant)
{
    *width = *height = *dataLength = 0;
    *dominant = false;
    if (!bytes || length <= 0)
        return false;
    length = std::min(length, kPdfProbeLimit);
    CPdfDocument document;
    document.Open(bytes, length);
    bool found = false;
    const int32_t count = document.GetObjectCount();
    for (int32_t index = 0; index < count; ++index) {
        CPdfObject* object = nullptr;
        // An object that cannot be read is skipped and does not end the search, so one bad entry
        // does not hide a later image.
        if (document.GetObject(index, &object) != kPdfOk || !object || !object->IsImageXObject())
            continue;
        found = true;
        *width = *height = 0;
        // The sizes were set to 0 just above so that the size of an earlier image is not carried
        // over to this one.
        object->GetNumber("/Width", 6, width);
        object->GetNumber("/Height", 7, height);
        *dataLength = object->GetStreamLength();
    }
    *dominant = found && count < 12 && length - 3072 < *dataLength;
    return found;
}
