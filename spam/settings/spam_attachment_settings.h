// The spam blocker's attachment-text settings: the program that turns a PDF
// into text and its limits, and the most text taken out of one attachment.
#pragma once

#include <cstdint>
#include <string>

class CSpamSettingsReader;

struct SpamAttachmentSettings {
    void Read(const CSpamSettingsReader& read);

    // The program that turns a PDF into text (empty: none; used while it
    // exists), the wall-clock and processor seconds and the memory it gets
    // per document, and the most bytes taken out of one attachment (an
    // archive's members, the converter's text).
    std::string pdfConverter = "/usr/bin/pdftotext";
    int32_t pdfConverterSeconds = 30;
    int32_t pdfConverterCPUSeconds = 10;
    int64_t pdfConverterMemoryBytes = 512 * 1048576LL;
    int64_t attachmentExtractBytes = 16 * 1048576LL;
};
