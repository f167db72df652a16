// Writes a MIME part and its subtree out as MIME, in pieces of at most
// 128 KB: untouched bytes are copied from the data source, so an unchanged
// message comes out byte for byte; changed header blocks are rebuilt,
// content edits merged in, inactive parts left out with their boundary line.
#pragma once

#include "foundation/text/binstr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CHeaderEdit;
class CMimePart;

inline constexpr int32_t kMimeWritePiece = 128 * 1024;

class CMimeWriter {
public:
    // Plans the output of part (its header block included); the part and
    // its source must outlive the writer and stay unchanged while it writes.
    explicit CMimeWriter(CMimePart& part);

    // Appends the next piece to out: 1, or 0 (nothing appended) when the
    // part is complete.
    int WriteChunk(CStr& out);
    // The next piece, or null when the part is complete.
    std::unique_ptr<CStr> NextChunk();
    // Plans again from the start, taking in changes made since.
    void ResetRead();

private:
    struct Piece {
        int32_t position = -1;        // source range, when text and part are unset
        int32_t length = 0;
        std::string text;             // literal bytes
        CMimePart* content = nullptr; // the part's content with its edits
    };

    void Plan(CMimePart& part, const char* boundary);
    void PlanBody(CMimePart& part, int32_t bodyStart, bool fromSource);
    void AddRange(int32_t position, int32_t length);
    void AddText(std::string text);

    CMimePart& top_;
    std::vector<Piece> pieces_;
    size_t index_ = 0;
    int32_t offset_ = 0;  // bytes of the current piece already written
};

// The pieces of a header block as it stands, for writers that put lines of
// their own among them: each parsed line (a set MIME field in place of its
// own line), then the set MIME fields whose lines did not occur, then the
// header edits (but those placed already by AppendEdit). Every line ends
// with CR LF.
class CMimeHeaderBlockWriter {
public:
    // For an e-mail's own header (message): a message built here (no
    // source) with a Content-Type and no MIME-Version set is written with
    // "MIME-Version: 1.0".
    explicit CMimeHeaderBlockWriter(CMimePart& part, bool message = false);
    // Appends line (a parsed header line), or the set field of its name.
    void AppendLine(const char* line, CStr& out);
    // Appends the set MIME fields that AppendLine has not written.
    void AppendMissingFields(CStr& out);
    // Appends the header edit of that name (with its colon) when there is
    // one; AppendEdits then leaves it out.
    void AppendEdit(const char* name, CStr& out);
    // Appends the header edits table but for the edits AppendEdit wrote.
    void AppendEdits(CStr& out);

private:
    CMimePart& part_;
    bool message_;
    const char* ownVersion_;
    const char* ownEncoding_;
    const char* ownDisposition_;
    bool typeDone_ = false;
    bool versionDone_ = false;
    bool encodingDone_ = false;
    bool dispositionDone_ = false;
    std::vector<const CHeaderEdit*> editsDone_;
};

// Appends the header block of part as it stands: its present lines with the
// set Content-Type (with boundary), MIME-Version, Content-Transfer-Encoding
// and Content-Disposition in place of theirs or added, then the header edits
// and the blank line. Every line ends with CR LF.
void AppendMimeHeaderBlock(CMimePart& part, CStr& out);

// The whole of part as CMimeWriter writes it.
std::string MimeText(CMimePart& part);
