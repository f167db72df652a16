// Attachment ids of the web pages' message views.
#include "webbase/attachment_id.h"

#include "foundation/codecs/checksum.h"
#include "foundation/codecs/url_escape.h"
#include "message/email.h"

#include <charconv>
#include <cstring>

namespace {

// The whole text must be a number: "12x", " 12", "+12", an empty text and a value beyond 32 bits
// all give 0, while "-5" is read as -5.
int32_t NumberOf(std::string_view text)
{
    int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size() ? number : 0;
}

}  // namespace

NumberedText ParseNumberedText(std::string_view text)
{
    NumberedText parsed;
    const size_t firstColon = text.find(':');
    // A missing first colon is passed on as npos, because npos + 1 would wrap to 0 and search from
    // the start.
    const size_t secondColon = firstColon == std::string_view::npos ? firstColon : text.find(':', firstColon + 1);
    if (secondColon == std::string_view::npos) {
        parsed.name = std::string(text);
        return parsed;
    }
    // "4660:2:a:b.txt" gives 4660, 2 and the name "a:b.txt".
    parsed.first = NumberOf(text.substr(0, firstColon));
    parsed.second = NumberOf(text.substr(firstColon + 1, secondColon - firstColon - 1));
    parsed.name = std::string(text.substr(secondColon + 1));
    return parsed;
}

int32_t AttachmentCheck(CEmail& email)
{
    const char* id = email.messageIdField.Get();
    // A missing Message-ID is summed as zero bytes of "".
    const int32_t length = id ? static_cast<int32_t>(std::strlen(id)) : 0;
    return static_cast<int32_t>(Crc16(length, id ? id : ""));
}

void WriteAttachmentId(CEmail& email, int32_t index, std::string_view fileName, CStr& out)
{
    std::string id = std::to_string(AttachmentCheck(email)) + ":" + std::to_string(index) + ":";
    // Colons in the file name need no escape of their own, since ParseNumberedText splits at the
    // first two only.
    id.append(fileName);
    URLEncode(id, out);
}
