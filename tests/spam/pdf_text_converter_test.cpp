// The text of PDF documents by the outside converter (pdftotext), and a
// converter that fails, hangs or is missing.
#include "spam/pdf_text_converter.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A one-page PDF showing line, with a correct cross-reference table.
std::string OnePagePdf(const std::string& line)
{
    // The line goes into a PDF string in parentheses without escaping, so it must hold no
    // backslash or unbalanced parenthesis.
    const std::string content = "BT /F1 24 Tf 72 720 Td (" + line + ") Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The cross-reference table needs the byte position at which an object starts, so it is
        // taken before the object is appended.
        offsets.push_back(pdf.size());
        // Objects are numbered from 1 by their place in the list, so references such as 5 0 R hold
        // only while that order stays.
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[32];
        // A cross-reference entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space,
        // n, a space and the line feed.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A converter script in folder that runs body.
std::string WriteConverter(const TempFolder& folder, const char* name, const std::string& body)
{
    const std::string path = folder.Path() + name;
    // The stream is a temporary that closes at the end of this statement. Linux refuses to run a
    // file still open for writing, so the script must be closed before it is started.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0700);
    return path;
}

size_t FilesIn(const std::string& folder)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

TEST(PdfTextConverter, ConvertsAndLeavesNoFiles)
{
    TempFolder temp;
    // A folder of its own, so that FilesIn counts what a conversion leaves behind and nothing else
    // kept in temp.
    const std::string documents = temp.Path() + "documents/";
    std::filesystem::create_directory(documents);
    PdfConverterSettings settings;
    settings.program = "/usr/bin/pdftotext";
    settings.tempFolder = documents;
    ASSERT_TRUE(PdfConverterAvailable(settings)) << "poppler-utils is not installed";

    const std::string pdf = OnePagePdf("Quarterly figures attached");
    CStr bytes(static_cast<int32_t>(pdf.size()), pdf.data());
    ASSERT_TRUE(PdfToText(settings, bytes));
    // rfind with position 0 can match at the start alone, so text after the first line, such as a
    // page break, does not matter.
    EXPECT_EQ(std::string(bytes.View()).rfind("Quarterly figures attached\n", 0), 0u) << bytes.View();
    EXPECT_EQ(FilesIn(documents), 0u);

    // Nine bytes is the length of Quarterly, so the text is cut right after the first word.
    settings.textBytes = 9;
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
    // The failing and hanging scripts first write text to the path in their sixth argument, so
    // those rows also check that partial output is discarded. exec puts sleep in the shell's own
    // process, and 600 seconds far outlast the limit of 1.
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
