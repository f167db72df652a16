// The folder tools: sender IPs and linked domains of the stored mail of a
// folder and its immediate subfolders, appended to a list file once each.
#include "spam/network/spam_folder_tools.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Each header passed in must end with its own CRLF, because the blank line that closes the header
// block is just the "\r\n" written after it. An empty string leaves only the three fixed headers.
void WriteToolMessage(const std::string& path, const std::string& headers, const std::string& body)
{
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // a tool reads it.
    std::ofstream(path, std::ios::binary) << "From: a@sender.example\r\nTo: b@example.com\r\nSubject: s\r\n"
                                          << headers << "\r\n"
                                          << body << "\r\n";
}

std::string ReadToolFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SpamFolderTools, OriginatingIPsOncePerList)
{
    TempFolder temp;
    const std::string mail = temp.Path() + "mail/";
    std::filesystem::create_directories(mail + "sub/deeper");
    WriteToolMessage(mail + "a.eml", "X-Originating-IP: [192.0.2.7]\r\n", "one");
    WriteToolMessage(mail + "b.eml", "X-Originating-IP:  198.51.100.4/extra\r\n", "two");
    WriteToolMessage(mail + "c.eml", "X-Originating-IP: [192.0.2.7]\r\n", "again");
    WriteToolMessage(mail + "d.eml", "", "none");
    WriteToolMessage(mail + "sub/e.eml", "X-Originating-IP: 203.0.113.9\r\n", "below");
    WriteToolMessage(mail + "sub/deeper/f.eml", "X-Originating-IP: 203.0.113.77\r\n", "too deep");
    std::ofstream(mail + "notes.txt") << "not mail";
    const std::string list = temp.Path() + "ips.txt";
    // The seeded entry ends in CRLF and must still be recognised as the address in b.eml, whose
    // header has an extra space and a "/extra" tail. Otherwise the count would be 3.
    std::ofstream(list, std::ios::binary) << "198.51.100.4\r\n";

    EXPECT_EQ(ExtractOriginatingIPs(mail.c_str(), list.c_str()), 2);
    const std::string text = ReadToolFile(list);
    // The newline on both sides shows that the address has a line to itself, apart from the seeded
    // entry.
    EXPECT_NE(text.find("\n192.0.2.7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n203.0.113.9\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("203.0.113.77"), std::string::npos) << text;
    EXPECT_EQ(ExtractOriginatingIPs(mail.c_str(), list.c_str()), 0);
    EXPECT_EQ(ReadToolFile(list), text);
    // A list that cannot be opened, here because its folder is missing, gives -1, distinct from
    // the 0 for nothing new.
    EXPECT_EQ(ExtractOriginatingIPs(mail.c_str(), (temp.Path() + "missing/ips.txt").c_str()), -1);
}

TEST(SpamFolderTools, URLDomainsWithoutWellKnownOnes)
{
    TempFolder temp;
    const std::string mail = temp.Path() + "mail/";
    std::filesystem::create_directories(mail);
    WriteToolMessage(mail + "a.eml", "Content-Type: text/html\r\n",
                 "<a href=\"http://www.shop.example.co.uk/x\">shop</a> <a href=\"https://google.com/\">g</a>");
    WriteToolMessage(mail + "b.eml", "", "see https://a.b.evil.example/page and www.shop.example.co.uk");
    const std::string list = temp.Path() + "domains.txt";
    EXPECT_EQ(ExtractURLDomains(mail.c_str(), list.c_str()), 2);
    const std::string text = ReadToolFile(list);
    // Either order of the two lines is accepted, so the test does not tie the tool to the order in
    // which it visits the files.
    EXPECT_TRUE(text == "example.co.uk\nevil.example\n" || text == "evil.example\nexample.co.uk\n") << text;
}

}  // namespace
