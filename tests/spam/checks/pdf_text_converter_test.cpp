// The text of PDF documents by the outside converter (pdftotext), and a
// converter that fails, hangs or is missing.
#include "spam/checks/pdf_text_converter.h"

#include "tests/support/one_page_pdf.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A converter script in folder that runs body.
std::string WriteConverter(const TempFolder& folder, const char* name, const std::string& body)
{
    // The name is appended directly, so the folder's path has to end in a slash.
    const std::string path = folder.Path() + name;
    // The temporary stream is closed at the end of this statement. The script is thus complete on
    // disk, and no longer open for writing, before it is run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0700);
    return path;
}

size_t FilesIn(const std::string& folder)
{
    size_t count = 0;
    // The iterator leaves out "." and ".." and does not enter subfolders, but it does count hidden
    // files.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

TEST(PdfTextConverter, ConvertsAndLeavesNoFiles)
{
    TempFolder temp;
    // The converter gets a folder of its own, so whatever is counted there later was left behind
    // by the conversion.
    const std::string documents = temp.Path() + "documents/";
    std::filesystem::create_directory(documents);
    PdfConverterSettings settings;
    settings.program = "/usr/bin/pdftotext";
    settings.tempFolder = documents;
    ASSERT_TRUE(PdfConverterAvailable(settings)) << "poppler-utils is not installed";

    const std::string pdf = OnePagePdf("Quarterly figures attached");
    CStr bytes(static_cast<int32_t>(pdf.size()), pdf.data());
    ASSERT_TRUE(PdfToText(settings, bytes));
    // rfind with position 0 tests only whether the text starts with this line, so page breaks or
    // blank lines after it do not matter.
    EXPECT_EQ(std::string(bytes.View()).rfind("Quarterly figures attached\n", 0), 0u) << bytes.View();
    EXPECT_EQ(FilesIn(documents), 0u);

    settings.textBytes = 9;
    // The first buffer now holds text instead of the PDF, so the second run needs a new one. The
    // limit of 9 bytes cuts the text right after "Quarterly".
    CStr cut(static_cast<int32_t>(pdf.size()), pdf.data());
    ASSERT_TRUE(PdfToText(settings, cut));
    EXPECT_EQ(std::string(cut.View()), "Quarterly");
}

TEST(PdfTextConverter, FailuresKeepTheBytes)
{
    TempFolder temp;
    const std::string documents = temp.Path() + "documents/";
    std::filesystem::create_directory(documents);
    struct Row {
        const char* name;
        std::string program;
        int32_t seconds;
    };
    // The scripts lie in temp and not in documents, so they do not disturb the file count. They
    // write to their sixth argument. The row with exit code 1 shows that written text does not
    // make up for a failing exit code, and the silent row that exit code 0 without text is a
    // failure too. The hanging script uses exec, so that sleep replaces the shell and no second
    // process is left when it is stopped after its 1 second.
    const Row rows[] = {
        {"no converter", "", 30},
        {"missing program", temp.Path() + "no-such-converter", 30},
        {"a folder", temp.Path(), 30},
        {"not a PDF", "/usr/bin/pdftotext", 30},
        {"exit code 1", WriteConverter(temp, "fails", "echo text > \"$6\"; exit 1"), 30},
        {"no text", WriteConverter(temp, "silent", "exit 0"), 30},
        {"hangs", WriteConverter(temp, "hangs", "echo text > \"$6\"; exec sleep 600"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PdfConverterSettings settings;
        settings.program = row.program;
        settings.seconds = row.seconds;
        settings.tempFolder = documents;
        const std::string input = "%PDF-1.4 not really";
        CStr bytes(static_cast<int32_t>(input.size()), input.data());
        EXPECT_FALSE(PdfToText(settings, bytes));
        EXPECT_EQ(std::string(bytes.View()), input);
        EXPECT_EQ(FilesIn(documents), 0u);
    }
}

}  // namespace
