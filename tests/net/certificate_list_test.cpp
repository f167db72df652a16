/*
 * Checks how extended key usages become a usage bit mask and how that mask filters the XML
 * listing. MakeStore writes six certificates; one test reads them through CCertificateList and the
 * other through ListCertificatesXML. Both must agree on names, order and usage values, and both
 * report -6 when the folder does not exist.
 */
#include "cert_fixture.h"
#include "foundation/text/binstr.h"
#include "net/cert_store.h"
#include "net/certificate_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CertificateListing : public testing::Test {
protected:
    TempFolder folder;
    std::string Store() const { return folder.Path("certs"); }

    void MakeStore()
    {
        MakeCertificate(folder, "certs/any", "any");
        MakeCertificate(folder, "certs/server", "server", "extendedKeyUsage=serverAuth,clientAuth");
        MakeCertificate(folder, "certs/signer", "signer",
                        "extendedKeyUsage=codeSigning,emailProtection");
        MakeCertificate(folder, "certs/stamp", "stamp", "extendedKeyUsage=timeStamping");
        MakeCertificate(folder, "certs/wild", "wild", "extendedKeyUsage=anyExtendedKeyUsage");
        // The ampersand and angle brackets in this name make the XML test show that attribute
        // values are escaped.
        MakeCertificate(folder, "certs/R&D <lab>", "lab");
    }

    // Checks the return code here and hands back the text, so that callers compare the XML even
    // when the listing fails.
    std::string List(uint32_t mask, int expected)
    {
        CStr out("");
        EXPECT_EQ(ListCertificatesXML(mask, out, Store().c_str()), expected) << mask;
        return std::string(out.data, out.length);
    }
};

TEST_F(CertificateListing, UsageComesFromTheExtendedKeyUsage)
{
    MakeStore();
    CCertificateList list;
    ASSERT_EQ(list.Fill("Local Computer", Store().c_str()), 0);
    std::vector<std::pair<std::string, uint32_t>> seen;
    for (const CCertificateList::Entry& entry : list.Entries()) {
        EXPECT_EQ(entry.location, "Local Computer");
        seen.emplace_back(entry.name, entry.usage);
    }
    // Server usage alone gives 1, and code signing with email protection gives 6. A certificate
    // without the extension and one with anyExtendedKeyUsage get all three bits, 7, while
    // timeStamping sets none. Upper case sorts before lower case, so R comes ahead of any.
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"R&D <lab>", 7}, {"any", 7}, {"server", 1}, {"signer", 6}, {"stamp", 0}, {"wild", 7},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(CertificateListing, XMLListsTheCertificatesForTheMask)
{
    MakeStore();
    EXPECT_EQ(List(1, 0),
              "<certificates>\r\n"
              "\t<certificate name=\"R&amp;D &lt;lab&gt;\" location=\"Local Computer\" usage=\"7\" />\r\n"
              "\t<certificate name=\"any\" location=\"Local Computer\" usage=\"7\" />\r\n"
              "\t<certificate name=\"server\" location=\"Local Computer\" usage=\"1\" />\r\n"
              "\t<certificate name=\"wild\" location=\"Local Computer\" usage=\"7\" />\r\n"
              "</certificates>\r\n");

    struct Case {
        uint32_t mask;
        size_t lines;
    } cases[] = {{0, 6}, {1, 4}, {2, 4}, {4, 4}, {6, 4}, {8, 0}};
    for (const Case& c : cases) {
        const std::string xml = List(c.mask, c.lines ? 0 : -6);
        size_t lines = 0;
        for (size_t at = xml.find("\t<certificate "); at != std::string::npos;
             at = xml.find("\t<certificate ", at + 1))
            ++lines;
        EXPECT_EQ(lines, c.lines) << "mask " << c.mask;
    }
}

TEST_F(CertificateListing, NoStoreListsNothing)
{
    // MakeStore was not called, so the folder is absent; the outer element is still written.
    EXPECT_EQ(List(0, -6), "<certificates>\r\n</certificates>\r\n");
    CCertificateList list;
    EXPECT_EQ(list.Fill("Local Computer", Store().c_str()), -6);
    EXPECT_TRUE(list.Entries().empty());
}

}  // namespace
