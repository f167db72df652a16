/*
 * Decodes the chunked coding as a state machine: Decode copies chunk data in bulk and passes the
 * other bytes one by one through the switch on phase, and EndSizeLine turns a finished size line
 * into the data or the trailer phase. The whole state lives in the fields, so the input may be cut
 * at any byte between calls. A second body on the same object needs Reset first.
 */
#include "net/http_chunked_decoder.h"

#include "foundation/codecs/hex.h"

void CHTTPChunkedDecoder::Reset()
{
    phase = kSize;
    size = 0;
    digits = 0;
    lineLength = 0;
    trailerLines = 0;
    due = 0;
    decoded = 0;
}

int CHTTPChunkedDecoder::EndSizeLine()
{
    // The trailer counts its lines with the same field, so it must start from 0 for the blank line
    // to be recognised.
    lineLength = 0;
    if (size == 0) {
        phase = kTrailer;
        return kChunkMore;
    }
    if (size > maxBody - decoded)
        return kChunkTooLarge;
    due = size;
    phase = kData;
    return kChunkMore;
}

int CHTTPChunkedDecoder::Decode(const char* data, int32_t length, CStr& out, int32_t* consumed)
{
    int32_t at = 0;
    int result = kChunkMore;
    while (at < length && result == kChunkMore && phase != kDone) {
        if (phase == kData) {
            // With 10 bytes due and 4 at hand, 4 are taken and 6 stay due for the next call.
            int32_t take = due < length - at ? static_cast<int32_t>(due) : length - at;
            out.Append(take, data + at);
            at += take;
            due -= take;
            decoded += take;
            if (due == 0)
                phase = kDataEnd;
            continue;
        }
        char c = data[at];
        if (phase == kSize || phase == kExtension || phase == kTrailer) {
            // CR and LF are not counted, so a length of 0 at an LF means a blank line.
            if (c != '\n' && c != '\r' && ++lineLength > maxLine) {
                result = kChunkLineTooLong;
                break;
            }
        }
        switch (phase) {
        case kSize: {
            int value = HexDigitValue(c);
            if (value >= 0) {
                // The digits "1A" give 1, then 1 * 16 + 10 = 26.
                size = size * 16 + value;
                ++digits;
                // Checked digit by digit: a long run of digits never overflows.
                if (size > maxBody - decoded)
                    result = kChunkTooLarge;
            } else if (digits == 0) {
                result = kChunkMalformed;
            } else if (c == ';' || c == ' ' || c == '\t') {
                phase = kExtension;
            } else if (c == '\r') {
                phase = kSizeEnd;
            } else if (c == '\n') {
                result = EndSizeLine();
            } else {
                result = kChunkMalformed;
            }
            break;
        }
        case kExtension:
            if (c == '\n')
                result = EndSizeLine();
            else if (c == '\r')
                phase = kSizeEnd;
            break;
        case kSizeEnd:
            result = c == '\n' ? EndSizeLine() : kChunkMalformed;
            break;
        case kDataEnd:
            if (c == '\r') {
                phase = kDataEndLF;
            } else if (c == '\n') {
                phase = kSize;
            } else {
                result = kChunkMalformed;
            }
            // The next size line starts from nothing, and digits at 0 is what makes an empty size
            // line malformed.
            size = 0;
            digits = 0;
            break;
        case kDataEndLF:
            if (c == '\n')
                phase = kSize;
            else
                result = kChunkMalformed;
            break;
        case kTrailer:
            if (c == '\n') {
                if (lineLength == 0)
                    phase = kDone;
                else if (++trailerLines > kMaxTrailerLines)
                    result = kChunkLineTooLong;
                lineLength = 0;
            }
            break;
        default:
            break;
        }
        if (result == kChunkMore)
            ++at;
    }
    *consumed = at;
    // The last LF leaves result at kChunkMore, so the phase decides. A call after the end takes no
    // bytes and reports done again.
    if (phase == kDone)
        return kChunkDone;
    return result;
}
