// Zip archives built in a test's folder, as the bytes an attachment holds.
#pragma once

#include "foundation/files/zip_archive.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

// The bytes of a zip holding the entries (name, data) in order.
inline std::string ZipOf(const TempFolder& folder, std::initializer_list<std::pair<const char*, std::string>> entries)
{
    const std::string path = folder.Path() + "built.zip";
    {
        CZipArchive zip;
        EXPECT_EQ(zip.Open(path.c_str(), kZipCreate), 0);
        for (const auto& [name, data] : entries)
            EXPECT_EQ(zip.AddData(name, CStr(static_cast<int32_t>(data.size()), data.data()), nullptr, 0), 0);
        zip.Close();
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}
