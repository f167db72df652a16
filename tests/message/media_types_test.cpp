// The extension table, the media type tests and the header text helpers.
#include "message/header_text.h"
#include "message/media_types.h"
#include "tests/support/message/parsed_entity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MediaTypes, ExtensionToMediaType)
{
    // The lookup ignores letter case, so "PDF" and "Html" match like their lower case forms. An
    // unlisted, empty or null extension gives null. TextOf is applied to both sides, so expected
    // and returned nulls are compared by the same rule.
    const std::pair<const char*, const char*> cases[] = {
        {"pdf", "application/pdf"},   {"PDF", "application/pdf"},  {"eml", "text/x-mail"},
        {"ics", "text/x-vcalendar"},  {"vcf", "text/x-versit"},    {"jpg", "image/jpeg"},
        {"rar", "application/x-tar"}, {"Html", "text/html"},       {"url", "text/x-url"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"exe", nullptr},             {"", nullptr},               {nullptr, nullptr},
    };
    for (const auto& [extension, type] : cases)
        EXPECT_EQ(TextOf(FindMimeTypeForExtension(extension)), TextOf(type)) << TextOf(extension);
}

TEST(MediaTypes, MediaTypeToExtension)
{
    // This direction is case sensitive: "TEXT/HTML" gives null. It is also no inverse of the other
    // lookup: "jpg" leads to image/jpeg, which leads back to "jpe", and both message/rfc822 and
    // text/x-mail give "eml".
    const std::pair<const char*, const char*> cases[] = {
        {"application/postscript", "ps"},  {"application/x-tar", "rar"},  {"application/mac-binhex40", "arc"},
        {"audio/basic", "au"},             {"audio/x-aiff", "aifc"},      {"image/tiff", "tiff"},
        {"video/mpeg", "mpeg"},            {"video/quicktime", "qt"},     {"image/pict", "pct"},
        {"text/xml", "xml"},               {"image/jpeg", "jpe"},         {"text/html", "html"},
        {"message/rfc822", "eml"},         {"text/x-mail", "eml"},        {"text/vcard", "vcf"},
        {"text/calendar", "ics"},          {"application/pdf", "pdf"},    {"TEXT/HTML", nullptr},
        {"application/unknown", nullptr},  {"", nullptr},                 {nullptr, nullptr},
    };
    for (const auto& [type, extension] : cases)
        EXPECT_EQ(TextOf(GetExtensionForMimeType(type)), TextOf(extension)) << TextOf(type);
}

TEST(MediaTypes, ImageAndCompressedTypes)
{
    // Case and parameters do not matter for the type itself. For application/octet-stream the
    // extension in the name parameter decides, so "photo.JPG" counts and "doc.pdf" does not. Under
    // application/pdf a name of a.jpg changes nothing, and image/tiff is not accepted although it
    // is an image type.
    const std::pair<const char*, bool> images[] = {
        {"image/jpeg", true},
        {"IMAGE/PJPEG; name=a", true},
        {"image/x-png", true},
        {"image/jpg", true},
        {"image/tiff", false},
        {"application/octet-stream; name=\"photo.JPG\"", true},
        {"Application/Octet-Stream; name=x.png", true},
        {"application/octet-stream; name=\"doc.pdf\"", false},
        {"application/pdf; name=a.jpg", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& [type, image] : images)
        EXPECT_EQ(IsImageType(type), image) << TextOf(type);

    // Here letter case does matter, as "Image/PNG" shows, while a parameter after the type does no
    // harm.
    const std::pair<const char*, bool> compressed[] = {
        {"image/png", true},
        {"application/x-zip-compressed", true},
        {"audio/mpegurl", true},
        {"video/mpeg; x=y", true},
        {"Image/PNG", false},
        {"text/plain", false},
        {"application/zip", false},
        {nullptr, false},
    };
    for (const auto& [type, binary] : compressed)
        EXPECT_EQ(IsBinaryMediaType(type), binary) << TextOf(type);
}

TEST(HeaderText, UnfoldRemovesOnlyTabFolds)
{
    // Only a line break followed by a tab is taken out. A fold made with a space stays whole, and
    // two folds in a row both go, leaving "ab".
    const std::pair<const char*, const char*> cases[] = {
        {"one\r\n\ttwo\r\n\tthree", "onetwothree"},
        {"kept\r\n blank fold", "kept\r\n blank fold"},
        {"\r\n\t", ""},
        {"a\r\n\t\r\n\tb", "ab"},
        {"plain", "plain"},
    };
    for (const auto& [folded, unfolded] : cases) {
        CStr text(folded);
        // The new length is returned and the same buffer is shortened, so both have to agree.
        EXPECT_EQ(UnfoldHeader(text), static_cast<int32_t>(std::string(unfolded).size()));
        EXPECT_EQ(TextOf(text.data), unfolded);
    }
}

TEST(HeaderText, SubjectPrefixes)
{
    // A prefix needs a separator after it, which keeps "Red balloons", "Fwdx" and a lone "Re"
    // intact; an underscore serves as well as a colon, and byte A0 is skipped like a space.
    // Repeated reply marks all go, but "RE:" after a leading "FW:" stays.
    const std::pair<const char*, const char*> cases[] = {
        {"Re: AW: Fwd: word", "word"},
        {"RE:RE:x", "x"},
        {"Red balloons", "Red balloons"},
        {"FW: RE: keep", "RE: keep"},
        {"fwd__  x", "x"},
        {"Fwdx", "Fwdx"},
        {"FWx", "FWx"},
        {"sv:\xa0vs_ rv: wg:vb:fs: last", "last"},
        {"Re", "Re"},
        {"Re:", ""},
        {"", ""},
        {"Subject", "Subject"},
    };
    for (const auto& [subject, rest] : cases) {
        const char* cursor = subject;
        // The result is true just when something was removed. The subject is not copied: the
        // caller's pointer moves forward within it.
        EXPECT_EQ(StripSubjectPrefixes(&cursor), std::string(subject) != rest) << subject;
        EXPECT_EQ(TextOf(cursor), rest) << subject;
    }
    // Both a null subject and a null pointer to the cursor must give false.
    const char* none = nullptr;
    EXPECT_FALSE(StripSubjectPrefixes(&none));
    EXPECT_FALSE(StripSubjectPrefixes(nullptr));
}

}  // namespace
