// The first entry of zip and RAR attachments, read from their bytes.
#include "spam/checks/archive_attachment.h"

#include "tests/spam/zip_bytes.h"
#include "tests/support/foundation/rar_builder.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the archive reader over small zip and RAR bodies, some well formed and some deliberately
// broken, and compares its result with the first entry's name and data. Each row is one
// attachment, read with a limit of 1024 bytes.
TEST(ArchiveAttachment, FirstEntryOfZipAndRar)
{
    TempFolder temp;
    // Four times the 1024-byte limit that the loop passes, so big.doc is too large to read while
    // its name is still expected.
    const std::string large(4096, 'x');
    struct Row {
        const char* name;
        ArchiveKind kind;
        std::string body;
        ArchiveAttachmentResult result;
        const char* entryName;
        std::string data;
    };
    // Only the first entry counts: a zip whose first entry is empty is unreadable although b.txt
    // after it holds a byte. The readable RAR row expects the name alone, with no data.
    const Row rows[] = {
        {"zip", ArchiveKind::Zip, ZipOf(temp, {{"invoice.exe", "MZ body"}, {"second.txt", "later"}}),
         kArchiveEntryRead, "invoice.exe", "MZ body"},
        {"zip entry past the limit", ArchiveKind::Zip, ZipOf(temp, {{"big.doc", large}}), kArchiveEntryTooLarge,
         "big.doc", ""},
        {"empty zip", ArchiveKind::Zip, ZipOf(temp, {}), kArchiveUnreadable, "", ""},
        {"zip entry without bytes", ArchiveKind::Zip, ZipOf(temp, {{"empty.txt", ""}, {"b.txt", "b"}}),
         kArchiveUnreadable, "empty.txt", ""},
        {"empty rar", ArchiveKind::Rar, rar_builder::Rar4({}), kArchiveUnreadable, "", ""},
        {"not a zip", ArchiveKind::Zip, "PK\x03\x04 garbage", kArchiveUnreadable, "", ""},
        {"rar", ArchiveKind::Rar, rar_builder::Rar4({{"setup.scr", "data"}, {"b.txt", "x"}}), kArchiveEntryRead,
         "setup.scr", ""},
        {"not a rar", ArchiveKind::Rar, "Rar!garbage", kArchiveUnreadable, "", ""},
        {"a zip is no rar", ArchiveKind::Rar, ZipOf(temp, {{"a.txt", "a"}}), kArchiveUnreadable, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ArchiveEntry entry;
        // The length is passed explicitly because archive bytes may hold zeros.
        const CStr body(static_cast<int32_t>(row.body.size()), row.body.data());
        EXPECT_EQ(ReadArchiveAttachment(row.kind, body, 1024, entry), row.result);
        EXPECT_EQ(entry.name, row.entryName);
        EXPECT_EQ(std::string(entry.data.View()), row.data);
    }
}

}  // namespace
