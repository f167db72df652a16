// Boundary line searches over a data source.
#include "message/mime_boundary.h"

#include "foundation/files/stream.h"
#include "message/mime_result.h"

#include <algorithm>

namespace {

// Finds where the next multipart boundary line opens in a data source. FindNextBoundary and
// FindBoundaryLine both run Search, the first accepting a ';' after the boundary and the second
// passing over it. Search walks the source in overlapping windows, looks for the boundary text in
// each, steps back over the dashes before it and lets FollowAt judge the bytes after it. Results
// are positions in the source, so one can serve as the start of a later search.
enum class Follow { kNone, kLineBreak, kSemicolon, kClosing, kUnknown };

// What follows "--boundary" at place in text; kUnknown when the text ends
// too early to tell and more may follow.
Follow FollowAt(std::string_view text, size_t place, bool more)
{
    if (place >= text.size())
        return more ? Follow::kUnknown : Follow::kNone;
    const char c = text[place];
    if (c == '\r' || c == '\n')
        return Follow::kLineBreak;
    if (c == ';')
        return Follow::kSemicolon;
    if (c != '-')
        return Follow::kNone;
    if (place + 1 >= text.size())
        return more ? Follow::kUnknown : Follow::kNone;
    return text[place + 1] == '-' ? Follow::kClosing : Follow::kNone;
}

int32_t Search(CStream* source, int32_t from, std::string_view boundary, bool allowSemicolon,
               bool* closing)
{
    if (closing)
        *closing = false;
    if (!source || boundary.empty() || from < 0)
        return kMimeNotFound;
    // An undecided match holds "--", the boundary and at most one byte more, so it starts within 3
    // plus the boundary length of the window's end. For a 30-character boundary that is 33 bytes,
    // inside the overlap of 38.
    const int32_t overlap = 8 + static_cast<int32_t>(boundary.size());
    int32_t position = from;
    for (;;) {
        int32_t available = 0;
        const char* window = source->GetRange(position, kBoundaryWindow, &available);
        if (!window || available <= 0)
            return kMimeNotFound;
        const std::string_view text(window, static_cast<size_t>(available));
        const bool more = available >= kBoundaryWindow;
        bool cut = false;
        size_t at = 0;
        while (!cut && (at = text.find(boundary, at)) != std::string_view::npos) {
            size_t start = at;
            // The boundary may itself begin with dashes: for "--x" in the text "----x", find stops
            // at 2, start goes back to 0 and the boundary is compared at 2.
            while (start > 0 && text[start - 1] == '-')
                --start;
            if (start + 2 + boundary.size() <= text.size() && text.compare(start, 2, "--") == 0 &&
                text.compare(start + 2, boundary.size(), boundary) == 0) {
                switch (FollowAt(text, start + 2 + boundary.size(), more)) {
                case Follow::kUnknown:
                    cut = true;  // look again in the next window
                    continue;
                case Follow::kLineBreak:
                    return position + static_cast<int32_t>(start);
                case Follow::kSemicolon:
                    if (allowSemicolon)
                        return position + static_cast<int32_t>(start);
                    break;
                case Follow::kClosing:
                    if (closing)
                        *closing = true;
                    return position + static_cast<int32_t>(start);
                case Follow::kNone:
                    break;
                }
            }
            // at + 1 keeps the loop moving after a long run of dashes, where start plus the
            // boundary length can lie before at.
            at = std::max(at + 1, start + boundary.size());
        }
        if (!more)
            return kMimeNotFound;
        position += std::max(available - overlap, 1);
    }
}

}  // namespace

int32_t FindNextBoundary(CStream* source, int32_t from, std::string_view boundary, bool* closing)
{
    return Search(source, from, boundary, true, closing);
}

int32_t FindBoundaryLine(CStream* source, int32_t from, std::string_view boundary)
{
    return Search(source, from, boundary, false, nullptr);
}
