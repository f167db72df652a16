// A TNEF stream (application/ms-tnef, "winmail.dat") read by the TNEF
// library, and the questions the system asks of it: subject, bodies, meeting
// location and attendees, and the attachments with their titles and data.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>

// Results of CTNEFMessage::GetAttachmentTitle.
enum : int {
    kTnefOk = 0,
    kTnefNoSuchAttachment = -2,
};

class CTNEFMessage {
public:
    CTNEFMessage();
    CTNEFMessage(const CTNEFMessage&) = delete;
    CTNEFMessage& operator=(const CTNEFMessage&) = delete;
    virtual ~CTNEFMessage();

    // Parses the TNEF bytes (copied). The library's result: 0 when the stream
    // was read; a failed parse leaves no properties and no attachments.
    int Parse(const void* data, int32_t size);

    // Texts of the message; a CStr without data when the property is absent.
    // The subject is the conversation topic, else the subject property.
    CStr GetSubject() const;
    CStr GetBody() const;
    // The compressed RTF body decompressed to RTF text.
    CStr GetRTFBody() const;
    CStr GetLocation() const;
    CStr GetAttendees() const;

    // Attachments up to the first without a title, counted once.
    int32_t GetAttachmentCount();
    // Copies the title of attachment index into title: kTnefOk, or
    // kTnefNoSuchAttachment for an index outside the count.
    int GetAttachmentTitle(int32_t index, CStr& title);
    // Data size, 0 outside the count.
    int32_t GetAttachmentSize(int32_t index);
    // The data (owned by the message), null outside the count.
    const char* GetAttachmentData(int32_t index);

private:
    struct Parsed;
    // The attachment node at index, or null outside the count.
    const void* AttachmentAt(int32_t index);

    std::unique_ptr<Parsed> parsed_;
    int32_t attachmentCount_ = -1;  // -1: not counted yet
};

// Makes a new CTNEFMessage in *message and parses data into it. Returns 0
// whatever the parse gave; nothing is made for a null argument.
int ParseTNEF(const CStr* data, std::unique_ptr<CTNEFMessage>* message);
