// The Multi-Status answer and the property elements: the answer prefix on
// every element with "a" still bound for the properties, the typed values,
// escaped names, a description only off 200, and a 207 header whose length
// is the body's. Every answer reads back as XML with the same hrefs.
#include "web/dav/dav_multistatus.h"

#include "core/xml/xml_document.h"
#include "web/dav/dav_property.h"
#include "tests/support/foundation/binstr_text.h"
#include "web/dav/dav_status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The typed values carry a dt attribute under this prefix, so the namespace has to be declared on
// the root element or the answer would not parse with its prefixes bound.
const std::vector<CDavNamespace> kTypeNamespace = {{kDavTypePrefix, kDavTypeNamespace}};

// Two resources: a file with typed properties and a 403 group, a collection.
CDavResponses SampleResponses()
{
    CDavResponses responses;
    // The href is given already escaped and goes into the answer as it is, with %20 and not a
    // space.
    auto file = std::make_unique<CDavResponse>("/shared/a%20b.txt");
    CDavPropStat* found = file->PropStat(kDavOK);
    found->Add(NewDavProperty("displayname", "a <b> & \"c\".txt"));
    // The length is above the 32-bit range, so a value cut to 32 bits on the way would show.
    found->Add(NewDavIntProperty("getcontentlength", 5000000000LL));
    found->Add(NewDavBoolProperty("ishidden", false));
    found->Add(NewDavDateProperty("getlastmodified", 784111777));
    // A time of 0 is written as an empty element that keeps its type attribute, and not as a date
    // in 1970.
    found->Add(NewDavDateProperty("creationdate", 0));
    found->Add(NewDavProperty("resourcetype"));
    file->PropStat(kDavForbidden)->Add(NewDavProperty("getetag"));
    // Asking for the same status again must return the group already there. A second 200 group
    // would split the properties over two propstat elements.
    EXPECT_EQ(file->PropStat(kDavOK), found);
    responses.push_back(std::move(file));
    auto folder = std::make_unique<CDavResponse>("/shared/");
    folder->PropStat(kDavOK)->Add(NewDavNestedProperty("resourcetype", "collection"));
    responses.push_back(std::move(folder));
    return responses;
}

// Compares the whole body byte for byte, line ends included: a plain line feed follows each
// property, while a carriage return and line feed follow the larger elements. The 403 group has an
// empty responsedescription and the 200 groups have none.
TEST(DavMultiStatus, BodyUnderTheDefaultPrefix)
{
    CStr body;
    AppendMultiStatus(body, "a:", SampleResponses(), kTypeNamespace);
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
        "<a:multistatus xmlns:a=\"DAV:\" xmlns:b=\"urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/\">"
        "<a:response><a:href>/shared/a%20b.txt</a:href>\r\n"
        "<a:propstat><a:status>HTTP/1.1 200 OK</a:status>\r\n<a:prop>"
        "<a:displayname>a &lt;b&gt; &amp; &quot;c&quot;.txt</a:displayname>\n"
        "<a:getcontentlength b:dt=\"int\">5000000000</a:getcontentlength>\n"
        "<a:ishidden b:dt=\"boolean\">0</a:ishidden>\n"
        "<a:getlastmodified b:dt=\"dateTime.rfc1123\">Sun, 6 Nov 1994 08:49:37 GMT</a:getlastmodified>\n"
        "<a:creationdate b:dt=\"dateTime.rfc1123\"/>\n"
        "<a:resourcetype/>\n"
        "</a:prop>\r\n</a:propstat>\r\n"
        "<a:propstat><a:status>HTTP/1.1 403 Forbidden</a:status>\r\n<a:prop><a:getetag/>\n</a:prop>\r\n"
        "<a:responsedescription></a:responsedescription></a:propstat>\r\n"
        "</a:response>\r\n"
        "<a:response><a:href>/shared/</a:href>\r\n"
        "<a:propstat><a:status>HTTP/1.1 200 OK</a:status>\r\n<a:prop>"
        "<a:resourcetype><a:collection/>\n</a:resourcetype>\n"
        "</a:prop>\r\n</a:propstat>\r\n"
        "</a:response>\r\n"
        "</a:multistatus>\r\n";
    EXPECT_EQ(Text(body), expected);
}

TEST(DavMultiStatus, EveryAnswerPrefixReadsBackAsXml)
{
    struct Case {
        const char* prefix;
        const char* root;
        // Null for the "a:" prefix, whose root declaration already binds "a". With the other
        // prefixes the properties are still written under "a", so the root must bind it to DAV: a
        // second time.
        const char* bindsA;
    } cases[] = {
        {"a:", "<a:multistatus xmlns:a=\"DAV:\" xmlns:b=", nullptr},
        {"D:", "<D:multistatus xmlns:D=\"DAV:\" xmlns:b=", " xmlns:a=\"DAV:\">"},
        {"", "<multistatus xmlns=\"DAV:\" xmlns:b=", " xmlns:a=\"DAV:\">"},
    };
    for (const Case& c : cases) {
        CStr body;
        AppendMultiStatus(body, c.prefix, SampleResponses(), kTypeNamespace);
        const std::string text = Text(body);
        EXPECT_NE(text.find(c.root), std::string::npos) << c.prefix << text;
        if (c.bindsA)
            EXPECT_NE(text.find(c.bindsA), std::string::npos) << c.prefix << text;
        // The prefix includes its colon, so the same expression gives <D:href> for "D:" and plain
        // <href> for the empty prefix.
        EXPECT_NE(text.find(std::string("<") + c.prefix + "href>/shared/</" + c.prefix + "href>"),
                  std::string::npos)
            << c.prefix;
        CXMLDocument document;
        ASSERT_EQ(document.Parse(body.length, body.data, nullptr), kXMLParsed) << c.prefix << text;
        // The wildcard matches href under whichever prefix the answer uses, and the search stops
        // at the first one in the tree, which belongs to the file and not to the folder.
        CXMLElement* second = document.root->FindChild("*:href", kXMLFirstChild, kXMLSubtree);
        ASSERT_NE(second, nullptr);
        EXPECT_STREQ(second->data, "/shared/a%20b.txt");
    }
}

TEST(DavMultiStatus, AnswerIs207WithTheBodyLength)
{
    CStr out;
    // The extra header line is passed complete with its line end and comes right after the status
    // line.
    WriteMultiStatus(out, "Lock-Token: <opaquelocktoken:x>\r\n", "a:", SampleResponses(), kTypeNamespace, 1);
    const std::string text = Text(out);
    const size_t end = text.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // Two of the four bytes at the blank line are kept, so the last header line still ends in a
    // line break and the searches below can match whole lines.
    const std::string header = text.substr(0, end + 2);
    EXPECT_EQ(header.rfind("HTTP/1.1 207 Multi-Status\r\nLock-Token: <opaquelocktoken:x>\r\n", 0), 0u) << header;
    EXPECT_NE(header.find("Content-Type: application/xml; charset=\"utf-8\"\r\n"), std::string::npos) << header;
    EXPECT_EQ(header.find("Connection: close"), std::string::npos) << header;
    CStr body;
    // The body is built a second time on its own. The sample data is the same on each call, so its
    // length and text must equal what followed the header.
    AppendMultiStatus(body, "a:", SampleResponses(), kTypeNamespace);
    EXPECT_NE(header.find("Content-Length: " + std::to_string(body.length) + "\r\n"), std::string::npos)
        << header;
    EXPECT_EQ(text.substr(end + 4), Text(body));
}

}  // namespace
