/*
 * Fills the attachment settings from one table, in which each row pairs a configuration key with
 * its member and, for the numbers, a function that converts the configured value. Each of these
 * functions has a lower bound, so a zero or negative number cannot become a limit of nothing.
 */
#include "spam/settings/spam_attachment_settings.h"

#include "spam/settings/spam_setting_row.h"

#include <algorithm>

namespace {

int64_t AtLeastOne(int32_t value)
{
    return std::max(value, 1);
}

int64_t MebibytesAtLeastOne(int32_t megabytes)
{
    // The bound is applied in megabytes, before scaling, and the LL factor makes the product
    // 64-bit: 4096 gives 4294967296 bytes.
    return std::max(megabytes, 1) * 1048576LL;
}

int64_t MebibytesAtLeast16(int32_t megabytes)
{
    // Both 0 and 8 give 16777216 bytes.
    return std::max(megabytes, 16) * 1048576LL;
}

using AttachmentRow = SpamSettingRow<SpamAttachmentSettings>;
using enum SpamSettingRead;

constexpr AttachmentRow kAttachmentRows[] = {
    {ConfigKey("spamblocker:spampdfconverter"), kText, &SpamAttachmentSettings::pdfConverter},
    {ConfigKey("spamblocker:spampdfconvertertime"), kNumber, &SpamAttachmentSettings::pdfConverterSeconds, AtLeastOne},
    {ConfigKey("spamblocker:spampdfconvertercpu"), kNumber, &SpamAttachmentSettings::pdfConverterCPUSeconds,
     AtLeastOne},
    {ConfigKey("spamblocker:spampdfconvertermemory"), kNumber, &SpamAttachmentSettings::pdfConverterMemoryBytes,
     MebibytesAtLeast16},
    {ConfigKey("spamblocker:spamattachmentextractsize"), kNumber, &SpamAttachmentSettings::attachmentExtractBytes,
     MebibytesAtLeastOne},
};

}  // namespace

void SpamAttachmentSettings::Read(const CSpamSettingsReader& read)
{
    ReadSpamSettingRows(read, kAttachmentRows, *this);
}
