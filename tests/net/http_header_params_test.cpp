/*
 * Checks DigestResponse against known results, and the splitting and lookup of header parameters
 * by CHeaderParams. Response feeds fixed login values with or without qop, and Get turns a lookup
 * into a string and a found flag. The parameter test first checks the cut items and then looks
 * names up in the same parsed list.
 */
#include "net/http_header_params.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string Response(int qopPresent)
{
    CStr user("Mufasa"), realm("testrealm@host.com"), password("Circle Of Life"),
        method("GET"), uri("/dir/index.html"), nonce("dcd98b7102dd2f0e8b11d0f600bfb0c093"),
        nc("00000001"), cnonce("0a4f113b"), qop("auth");
    char* value = DigestResponse(user, realm, password, method, uri, nonce, nc, cnonce,
                                 qopPresent, qop);
    std::string out = value ? value : "(null)";
    // The response comes from malloc and belongs to the caller.
    free(value);
    return out;
}

std::string Get(const CHeaderParams& params, const char* name, int* found)
{
    // Text left from before must be gone after a failed lookup.
    CStr value("stale");
    *found = params.Get(static_cast<int>(strlen(name)), name, value);
    return std::string(value.data ? value.data : "", value.length);
}

}  // namespace

TEST(DigestResponse, MatchesTheWorkedExampleAndTheFormWithoutQop)
{
    EXPECT_EQ(Response(1), "6629fae49393a05397450978507c4ef1");
    // Without qop: MD5(HA1 ":" nonce ":" HA2).
    EXPECT_EQ(Response(0), "670fd8c2df070c60b045671b8b24ff02");
}

TEST(HeaderParams, CutsAtCommasAndBlanksOutsideQuotes)
{
    CHeaderParams params;
    params.Parse("Digest realm=\"a, b\", cnonce=\"x\", nonce=\"n1\",qop=\"auth,auth-int\"  "
                 "\"quoted\\nvalue\"");
    // The two blanks before the last item add no empty item.
    ASSERT_EQ(params.items.size(), 6u);
    EXPECT_EQ(params.items[0], "Digest");
    EXPECT_EQ(params.items[1], "realm=\"a, b\"");
    EXPECT_EQ(params.items[5], "quoted\nvalue");

    int found = 0;
    EXPECT_EQ(Get(params, "realm=", &found), "a, b");
    EXPECT_EQ(found, 1);
    // Matching starts at each item's start: cnonce= does not answer nonce=.
    EXPECT_EQ(Get(params, "NONCE=", &found), "n1");
    EXPECT_EQ(Get(params, "qop=", &found), "auth,auth-int");
    EXPECT_EQ(Get(params, "opaque=", &found), "");
    EXPECT_EQ(found, 0);
}
