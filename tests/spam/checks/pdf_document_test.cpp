// The PDF reader: the object index, classification, key values and stream
// lengths, on byte strings and on PDFs written by python3 and ImageMagick.
#include "spam/checks/pdf_document.h"
#include "spam/checks/pdf_result.h"
#include "tests/support/build_paths.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The spans of the objects that doc indexes, "|" between them.
std::string PdfSpans(CPdfDocument& doc)
{
    std::string spans;
    for (int32_t i = 0; i < doc.GetObjectCount(); ++i) {
        CPdfObject* object = nullptr;
        EXPECT_EQ(doc.GetObject(i, &object), kPdfOk);
        // The separator goes in front of the second and later spans, so spans " A " and " B " give
        // " A | B " and an empty index gives "". Building each piece from Begin and End instead of
        // a C string keeps zero bytes inside a span.
        spans += (i ? "|" : "") + std::string(object->Begin(), object->End());
    }
    return spans;
}

TEST(PdfDocument, IndexesTheSpansBetweenObjAndEndobj)
{
    struct Case {
        std::string bytes;
        int32_t open;
        std::string spans;
    };
    // A span starts right after "obj" and stops right before "endobj", so the blanks on both sides
    // belong to it and the text between two objects does not. The header must be the five bytes
    // "%PDF-" in that case; they are enough on their own and then give an empty index. The last
    // row states its lengths because a string built from a bare literal would end at the first
    // zero byte; its 21 bytes include the literal's closing zero.
    const Case cases[] = {
        {"", kPdfNotPdf, ""},
        {"%PDF", kPdfNotPdf, ""},
        {"%pdf-1.4\n1 0 obj a endobj", kPdfNotPdf, ""},
        {"%PDF-", kPdfOk, ""},
        {"%PDF-1.4\n1 0 obj A endobj between 2 0 obj B endobj\n", kPdfOk, " A | B "},
        // An empty span is left out; the "obj" of "endobj" never opens one.
        {"%PDF-1.4\n1 0 objendobj 2 0 obj B endobj", kPdfOk, " B "},
        // A missing "endobj" ends the scan, and its object is not indexed.
        {"%PDF-1.4\n1 0 obj A endobj 2 0 obj B 3 0 obj C", kPdfOk, " A "},
        // The second "obj" lies inside the first span.
        {"%PDF-1.4\n1 0 obj A 2 0 obj B endobj", kPdfOk, " A 2 0 obj B "},
        {std::string("%PDF-\0 obj \0\xff endobj", 21), kPdfOk, std::string(" \0\xff ", 4)},
    };
    for (const Case& c : cases) {
        CPdfDocument doc;
        // For the empty row data() is still a valid pointer, so that row tests a length of zero;
        // the null pointer has its own check in the next test.
        EXPECT_EQ(doc.Open(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.open) << c.bytes;
        // The spans are compared for refused input too, which shows that a failed Open leaves
        // nothing to list.
        EXPECT_EQ(PdfSpans(doc), c.spans) << c.bytes;
    }
}

TEST(PdfDocument, ObjectsOutsideTheIndexAndOpeningAgain)
{
    std::string bytes = "%PDF-1.4\n1 0 obj A endobj 2 0 obj B endobj";
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(bytes.data(), static_cast<int32_t>(bytes.size())), kPdfOk);
    // An assignment of the same length reuses the string's buffer, so a document that still
    // pointed into it would now read only 'x'.
    bytes.assign(bytes.size(), 'x');  // the document reads its own copy
    CPdfObject* object = nullptr;
    // Two objects are indexed, at 0 and 1, so 2 is the first position past the end. A refused call
    // leaves the caller's pointer as it was, here null.
    EXPECT_EQ(doc.GetObject(2, &object), kPdfNoObject);
    EXPECT_EQ(doc.GetObject(-1, &object), kPdfNoObject);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(PdfSpans(doc), " A | B ");
    // A second scan has to rebuild the index. If it appended instead, the spans would read " A | B
    // | A | B ".
    doc.ScanObjects();
    EXPECT_EQ(PdfSpans(doc), " A | B ");

    // The same document is opened again without any reset in between, so Open itself has to drop
    // the two old objects before it indexes the new one.
    const std::string other = "%PDF-1.7 9 0 obj C endobj";
    ASSERT_EQ(doc.Open(other.data(), static_cast<int32_t>(other.size())), kPdfOk);
    EXPECT_EQ(PdfSpans(doc), " C ");
    // These 25 bytes hold a complete object, and only the 'X' in the header makes Open refuse
    // them. The object " C " of the previous Open must be gone as well, or a caller that ignored
    // the result would read stale data.
    EXPECT_EQ(doc.Open("%PDX-1.7 9 0 obj C endobj", 25), kPdfNotPdf);
    EXPECT_EQ(doc.GetObjectCount(), 0) << "bytes that are no PDF leave the document empty";
    EXPECT_EQ(doc.Open(nullptr, 10), kPdfNotPdf);
}

// The first object of "%PDF-1.4\n1 0 obj" + body + "endobj\n" + a later
// object, which holds every key a body might lack.
struct FirstPdfObject {
    // A constructor cannot use the fatal ASSERT macros, so a failure here leaves object null and
    // the tests check the pointer before they use it. The bytes are a local that ends with the
    // constructor, which works because the document keeps its own copy.
    explicit FirstPdfObject(const std::string& body)
    {
        const std::string bytes = "%PDF-1.4\n1 0 obj" + body +
                                  "endobj\n2 0 obj\n/Type /XObject\n/Subtype /Image\n/Width 9\n"
                                  "stream\nxx\nendstream\nendobj\n";
        EXPECT_EQ(doc.Open(bytes.data(), static_cast<int32_t>(bytes.size())), kPdfOk);
        EXPECT_EQ(doc.GetObject(0, &object), kPdfOk);
    }
    // The object is reached through a plain pointer that the tests do not free, so the document is
    // kept next to it for as long as the struct lives.
    CPdfDocument doc;
    CPdfObject* object = nullptr;
};

TEST(PdfObject, ClassifiesByTheTypeValueOfItsOwnSpan)
{
    struct Case {
        const char* body;
        int32_t result;
        int32_t type;
        // Written as 0 in the rows whose type is neither Font nor XObject, even where a /Subtype
        // /Image is present, as in the Annot row.
        int32_t imageSubtype;
    };
    // Names are compared without regard to case, and text after the name does no harm: "/pAGES"
    // followed by a carriage return is still Pages, and "/XObject /Subtype /Image /Width 4" on one
    // line is still an XObject. The subtype is matched by its beginning, so "/imagemask" counts as
    // an image while "/Imag" is too short. "/Pages" must not come out as Page, although it begins
    // with that name.
    const Case cases[] = {
        {"\n/Type /Catalog\n", kPdfOk, kPdfTypeCatalog, 0},
        {"\n/Type /Pages\n", kPdfOk, kPdfTypePages, 0},
        {"\n/Type /Page\n", kPdfOk, kPdfTypePage, 0},
        {"\n/Type /pAGES\r\n", kPdfOk, kPdfTypePages, 0},
        {"\n/Type /page\n", kPdfOk, kPdfTypePage, 0},
        {"\n/Type /Font\n/Subtype /TrueType\n", kPdfOk, kPdfTypeFont, kPdfNotImage},
        {"\n/Type /XObject\n/Subtype /Image\n", kPdfOk, kPdfTypeXObject, kPdfImage},
        {"\n/Type /XObject\n/Subtype /imagemask\n", kPdfOk, kPdfTypeXObject, kPdfImage},
        {"\n/Type /XObject /Subtype /Image /Width 4\n", kPdfOk, kPdfTypeXObject, kPdfImage},
        {"\n/Type /XObject\n/Subtype /Form\n", kPdfOk, kPdfTypeXObject, kPdfNotImage},
        {"\n/Type /XObject\n/Subtype /Imag\n", kPdfOk, kPdfTypeXObject, kPdfNotImage},
        {"\n/Type /XObject\n", kPdfOk, kPdfTypeXObject, kPdfNotImage},
        {"\n/Type /Annot\n/Subtype /Image\n", kPdfOk, kPdfTypeOther, 0},
        {"\n/Type /Pag\n", kPdfOk, kPdfTypeOther, 0},
        // The byte after the key is passed over, so "Page" lacks its '/'.
        {"\n/Type/Page\n", kPdfOk, kPdfTypeOther, 0},
        // The first "/Type" is the start of "/Type1"; its value is empty.
        {"\n/Subtype /Type1\n/Type /Font\n", kPdfOk, kPdfTypeOther, 0},
        {"\n/Length 3\n", kPdfKeyMissing, kPdfTypeOther, 0},
        // No line feed ends the value inside the span (the one after
        // "endobj" belongs to no object).
        {"\n/Type /Page ", kPdfKeyMissing, kPdfTypeOther, 0},
        {"\r/Type /Page\r/Count 1\r", kPdfKeyMissing, kPdfTypeOther, 0},
        {" /Type", kPdfKeyMissing, kPdfTypeOther, 0},
    };
    for (const Case& c : cases) {
        FirstPdfObject pdf(c.body);
        ASSERT_NE(pdf.object, nullptr) << c.body;
        // Fetching an object from the document does not classify it, so its type reads 0 until
        // Classify has run.
        EXPECT_EQ(pdf.object->Type(), 0) << c.body;
        EXPECT_EQ(pdf.object->Classify(), c.result) << c.body;
        EXPECT_EQ(pdf.object->Type(), c.type) << c.body;
        EXPECT_EQ(pdf.object->ImageSubtype(), c.imageSubtype) << c.body;
        // Both conditions are needed: a Font has a subtype but is no image, and an Annot with
        // /Subtype /Image is no XObject.
        EXPECT_EQ(pdf.object->IsImageXObject(), c.type == kPdfTypeXObject && c.imageSubtype == kPdfImage)
            << c.body;
    }
}

TEST(PdfObject, ReadsNumbersAndStreamsWithinItsSpan)
{
    struct Case {
        const char* body;
        int32_t result;
        int32_t width;  // 77 when left as it was
        int32_t streamLength;
    };
    // The number is read after the key and one byte that is passed over, so "/Width99" gives 9.
    // White space, line ends included, is skipped, a sign is accepted, and reading stops at the
    // first other character or at the end of the span. A key without digits is still found and
    // gives 0, and values that do not fit are held at INT_MAX or INT_MIN. The stream length counts
    // all bytes between "stream" and the next "endstream": "\r\nDATA\r\n" makes 2 + 4 + 2 = 8.
    // Without that "endstream" it is 0.
    const Case cases[] = {
        {"\n/Width 640\n", kPdfOk, 640, 0},
        {"\n/Width 640/Height 480\n", kPdfOk, 640, 0},
        {"\n/Width\t\r\n -12 ", kPdfOk, -12, 0},
        {"\n/Width +7", kPdfOk, 7, 0},
        {"\n/Width /Auto\n", kPdfOk, 0, 0},
        {"\n/Width99\n", kPdfOk, 9, 0},
        {"\n/Width 99999999999\n", kPdfOk, INT_MAX, 0},
        {"\n/Width -99999999999\n", kPdfOk, INT_MIN, 0},
        {" /Width", kPdfOk, 0, 0},
        {"\n/width 5\n", kPdfKeyMissing, 77, 0},
        {"\n/Height 5\n", kPdfKeyMissing, 77, 0},
        {"\nstream\r\nDATA\r\nendstream\n", kPdfKeyMissing, 77, 8},
        {"\nstreamendstream", kPdfKeyMissing, 77, 0},
        {"\n/Width 1 stream\nxy", kPdfOk, 1, 0},
        {"\nendstream stream\n", kPdfKeyMissing, 77, 0},
        {"\nstream\nendstream\nendstream ", kPdfKeyMissing, 77, 1},
    };
    for (const Case& c : cases) {
        FirstPdfObject pdf(c.body);
        ASSERT_NE(pdf.object, nullptr) << c.body;
        // No row reads 77, so this start value tells an untouched output from a number that was
        // read as 0.
        int32_t width = 77;
        EXPECT_EQ(pdf.object->GetNumber("/Width", 6, &width), c.result) << c.body;
        EXPECT_EQ(width, c.width) << c.body;
        EXPECT_EQ(pdf.object->GetStreamLength(), c.streamLength) << c.body;
    }
}

TEST(PdfObject, WithoutDocumentOrSpanNothingIsRead)
{
    // An object made on its own has no bytes to search. It reports kPdfNoSpan, not kPdfKeyMissing,
    // so a caller can tell the two apart, and both outputs keep their old content.
    CPdfObject loose;
    int32_t value = 77;
    std::string_view text = "kept";
    EXPECT_EQ(loose.Classify(), kPdfNoSpan);
    EXPECT_EQ(loose.Type(), 0);
    EXPECT_EQ(loose.GetNumber("/Width", 6, &value), kPdfNoSpan);
    EXPECT_EQ(loose.GetValue("/Type", 5, &text), kPdfNoSpan);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(loose.IsImageXObject());
    EXPECT_EQ(loose.GetStreamLength(), 0);
}

TEST(PdfObject, ValueRunsToTheLineFeedWithItsCarriageReturn)
{
    // A value is the raw rest of the line, so further keys on that line become part of it, and a
    // reference such as "2 0 R" is returned as written and not followed.
    FirstPdfObject pdf("\n/Type /Page /Rotate 90\r\n/Parent 2 0 R\n");
    // The view owns no bytes, so pdf has to stay alive for as long as text is compared.
    std::string_view text;
    ASSERT_EQ(pdf.object->GetValue("/Type", 5, &text), kPdfOk);
    EXPECT_EQ(text, "/Page /Rotate 90\r");
    ASSERT_EQ(pdf.object->GetValue("/Parent", 7, &text), kPdfOk);
    EXPECT_EQ(text, "2 0 R");
    text = "kept";
    EXPECT_EQ(pdf.object->GetValue("/Width", 6, &text), kPdfKeyMissing) << "the next object's key";
    EXPECT_EQ(text, "kept");
}

std::vector<std::string> PdfSampleLines(const std::string& command, const std::string& file)
{
    const ToolResult run =
        RunTool({"/usr/bin/python3", SourcePath("/tests/spam/checks/pdf_samples.py"), command, file}, 30000);
    // The function returns a value, which rules out ASSERT here. A failing script is reported with
    // its own output, and the caller then goes on with whatever lines were printed.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> lines;
    std::istringstream stream(run.output);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string ReadPdfFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, which Open refuses with kPdfNotPdf, so a
    // missing file shows up as a failed test and not as an empty document.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "type image width height length" of an object as the sample script lists it.
std::string PdfFacts(CPdfObject& object)
{
    std::string facts;
    // This has to come before Type(), which reads 0 on an object that has not been classified.
    object.Classify();
    facts = std::to_string(object.Type()) + (object.IsImageXObject() ? " 1" : " 0");
    for (const char* key : {"/Width", "/Height"}) {
        int32_t value = 0;
        // The result code, not the number, decides between the value and "-", so a key that holds
        // 0 is printed as 0.
        const bool found = object.GetNumber(key, static_cast<int32_t>(std::strlen(key)), &value) == kPdfOk;
        facts += found ? " " + std::to_string(value) : " -";
    }
    // The stream length has no result code of its own, so an empty stream and no stream both print
    // "-".
    const int32_t length = object.GetStreamLength();
    return facts + (length ? " " + std::to_string(length) : " -");
}

TEST(PdfDocument, ReadsTheObjectsOfAWrittenPdf)
{
    TempFolder folder;
    const std::string file = folder.Path() + "sample.pdf";
    // The script writes the file and prints the expected facts in one run, so it must run before
    // the file is read.
    const std::vector<std::string> expected = PdfSampleLines("write", file);
    const std::string bytes = ReadPdfFile(file);
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(bytes.data(), static_cast<int32_t>(bytes.size())), kPdfOk);
    // This must stop the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(doc.GetObjectCount(), static_cast<int32_t>(expected.size()));
    for (int32_t i = 0; i < doc.GetObjectCount(); ++i) {
        CPdfObject* object = nullptr;
        ASSERT_EQ(doc.GetObject(i, &object), kPdfOk);
        EXPECT_EQ(PdfFacts(*object), expected[i]) << "object " << i + 1;
    }
}

// The image XObjects of the PDF in file as "width height stream-length".
std::vector<std::string> PdfImages(const std::string& file)
{
    const std::string bytes = ReadPdfFile(file);
    CPdfDocument doc;
    EXPECT_EQ(doc.Open(bytes.data(), static_cast<int32_t>(bytes.size())), kPdfOk);
    std::vector<std::string> images;
    for (int32_t i = 0; i < doc.GetObjectCount(); ++i) {
        CPdfObject* object = nullptr;
        // Classify is not called first, and objects come unclassified from the document, so this
        // relies on IsImageXObject doing that work itself.
        if (doc.GetObject(i, &object) != kPdfOk || !object->IsImageXObject())
            continue;
        // A key that is missing leaves -1 in the line, which cannot match a real size.
        int32_t width = -1;
        int32_t height = -1;
        object->GetNumber("/Width", 6, &width);
        object->GetNumber("/Height", 7, &height);
        images.push_back(std::to_string(width) + " " + std::to_string(height) + " " +
                         std::to_string(object->GetStreamLength()));
    }
    return images;
}

TEST(PdfDocument, FindsTheImageOfAnImageOnlyPdf)
{
    TempFolder folder;
    const std::string file = folder.Path() + "picture.pdf";
    // Debian's security policy bars ImageMagick's "PDF" coder; its PDF/A
    // writer makes the same objects.
    const ToolResult convert =
        RunTool({"/usr/bin/convert", "-size", "40x30", "xc:blue", "PDFA:" + file}, 30000, folder.Path().c_str());
    ASSERT_EQ(convert.exitCode, 0) << convert.output;
    // The script resolves the indirect /Length through the cross-reference
    // table; the reader's length adds the line feeds around the data.
    const std::vector<std::string> lines = PdfSampleLines("images", file);
    // Fatal, because the next statement reads the first line.
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream oracle(lines[0]);
    int width = 0;
    int height = 0;
    int length = 0;
    oracle >> width >> height >> length;
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 30);
    // Comparing whole lists also proves that exactly one image was found. A data length of 100
    // from the script has to appear as 102 here.
    EXPECT_EQ(PdfImages(file), std::vector<std::string>{"40 30 " + std::to_string(length + 2)});
}

}  // namespace
