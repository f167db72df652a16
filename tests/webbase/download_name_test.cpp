// The Content-Disposition of a download: both forms of the name are valid
// UTF-8 that keeps every character of a valid name whole (RFC 6266 and
// RFC 5987), stray bytes become "_", and nothing ends the header line.
#include "webbase/download_name.h"

#include "foundation/codecs/url_escape.h"

#include <gtest/gtest.h>

#include <string>

TEST(ContentDisposition, BothNamesKeepWholeCharactersAndAreValidUTF8)
{
    const struct {
        std::string name, quoted, encoded;
    } cases[] = {
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\xBC\xA2\xE5\xAD\x97.eml",
         "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE6\xBC\xA2\xE5\xAD\x97.eml",
         "Gr%C3%BC%C3%9Fe%20%E2%82%AC%20%E6%BC%A2%E5%AD%97%2Eeml"},
        // A character cut short and stray bytes: one "_" for each byte.
        {"cut \xE2\x82 stray \xAC\x80.txt", "cut __ stray __.txt", "cut%20%5F%5F%20stray%20%5F%5F%2Etxt"},
        // Control characters (C0, DEL, C1) are left out of both.
        {"a\r\nb\x7F\xC2\x85" "c.txt", "abc.txt", "abc%2Etxt"},
        // Quotes and backslashes only leave the quoted form.
        {"say \"hi\"\\.txt", "say hi.txt", "say%20%22hi%22%5C%2Etxt"},
    };
    for (const auto& c : cases) {
        CStr out;
        AppendContentDisposition(c.name, false, out);
        const std::string line(out.data, static_cast<size_t>(out.length));
        EXPECT_EQ(line, "Content-Disposition: attachment; filename=\"" + c.quoted + "\"; filename*=UTF-8''" +
                            c.encoded + "\r\n");
        EXPECT_EQ(URLDecoded(c.encoded, 0), DownloadNameText(c.name));
    }
    CStr shown;
    AppendContentDisposition("a.pdf", true, shown);
    EXPECT_STREQ(shown.data, "Content-Disposition: inline; filename=\"a.pdf\"; filename*=UTF-8''a%2Epdf\r\n");
}
