/*
 * Checks the descriptor's XML sources against what the build makes of them. One helper joins the
 * source folder's files with AssembleDescriptor. One test compares that text with the packed file
 * read back through the XOR cipher, another hands it to xmllint. A last test calls
 * AssembleDescriptor directly with a path that does not exist and expects -1 and an error naming
 * it.
 */
#include "foundation/binstr.h"
#include "foundation/temp_folder.h"
#include "platform/spawn.h"
#include "service/core/descriptor_source.h"
#include "service/core/encrypted_file.h"
#include "service/core/xor_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kSourceFolder = QUARN_SOURCE_DIR "/config/descriptor";

std::vector<std::string> SourceFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(kSourceFolder)) {
        if (entry.path().extension() == ".xml")
            files.push_back(entry.path().string());
    }
    // The directory iterator promises no order, so the paths are sorted to make the joined text
    // the same on every run and comparable with the packed one.
    std::sort(files.begin(), files.end());
    return files;
}

std::string AssembledText()
{
    std::vector<std::string> files = SourceFiles();
    // The pointers borrow the characters of files, which must stay unchanged until
    // AssembleDescriptor has returned.
    std::vector<const char*> paths;
    for (const std::string& file : files)
        paths.push_back(file.c_str());
    CStr text;
    CStr error;
    EXPECT_EQ(AssembleDescriptor(static_cast<int>(paths.size()), paths.data(), text, &error), 0)
        << (error.data ? error.data : "");
    return std::string(text.data, text.length);
}

TEST(ConfigDescriptor, BuildPacksTheSourcesScrambledBesideTheExecutable)
{
    ASSERT_EQ(ProbeEncryptedFile(QUARN_DESCRIPTOR_FILE), 3) << QUARN_DESCRIPTOR_FILE;
    CEncryptedFile file(QUARN_DESCRIPTOR_FILE, new CXorCipher);
    std::unique_ptr<CStr> packed(file.Read());
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(std::string(packed->data, packed->length), AssembledText());
}

TEST(ConfigDescriptor, JoinedSourcesAreOneWellFormedDocument)
{
    TempFolder folder;
    std::string path = folder.Write("descriptor.xml", AssembledText());
    const char* argv[] = {"xmllint", "--noout", path.c_str(), nullptr};
    CChildProcess xmllint;
    ASSERT_EQ(xmllint.Start("xmllint", argv, SpawnOptions{}), 0);
    ASSERT_EQ(xmllint.Wait(20000, nullptr), CChildProcess::kEnded);
    EXPECT_EQ(xmllint.ExitCode(), 0);
}

TEST(ConfigDescriptor, AnUnreadableSourceIsReported)
{
    const char* files[] = {"/nonexistent/section.xml"};
    CStr text;
    CStr error;
    EXPECT_EQ(AssembleDescriptor(1, files, text, &error), -1);
    EXPECT_STREQ(error.data, "cannot read /nonexistent/section.xml");
}

}  // namespace
