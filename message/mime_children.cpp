// Child parts of a multipart or attached e-mail, parsed as callers iterate.
#include "message/mime_boundary.h"
#include "message/mime_limits.h"
#include "message/mime_message.h"

#include "foundation/files/stream.h"

#include <cstring>

namespace {

// Parses the child parts of an entity one at a time, as GetFirstPart and GetNextPart ask for them.
// bodyPosition marks where the unread rest of the body begins: ParseNextPart looks for a boundary
// line from there, makes a child of the bytes up to the next one and moves bodyPosition on, to -1
// when nothing is left. Parts already parsed are answered from children. The part at the top of
// the tree holds the part count that is checked against the limit before a new child is read.
constexpr int32_t kMaxPreamble = 65536;
// The most bytes looked at after a boundary for the end of its line.
constexpr int32_t kMaxBoundaryLineTail = 1000;

CMimePart* TopOf(CMimePart* part)
{
    while (part->parent)
        part = part->parent;
    return part;
}

// Where a child begins: after the line break that ends its boundary line
// (after the "--boundary" that ends at position), whether CR LF or LF alone,
// so the child's first header line stays whole.
int32_t ChildStart(CStream* source, int32_t position)
{
    int32_t available = 0;
    const char* line = source->GetRange(position, kMaxBoundaryLineTail, &available);
    // With CR LF at position 205 the LF is at offset 1 and the child starts at 207. Without an LF
    // in the bytes looked at, two bytes are skipped as for CR LF.
    if (line && available > 0)
        if (const void* lf = std::memchr(line, '\n', static_cast<size_t>(available)))
            return position + static_cast<int32_t>(static_cast<const char*>(lf) - line) + 1;
    return position + 2;
}

}  // namespace

int32_t CMimePart::Depth() const
{
    int32_t depth = 0;
    for (const CMimePart* up = parent; up; up = up->parent)
        ++depth;
    return depth;
}

int32_t CMimePart::IndexOf(const CMimePart* child) const
{
    return children.IndexOf(child);
}

CMimePart* CMimePart::GetFirstPart(int flags)
{
    if (children.Count() == 0)
        return ParseNextPart(flags);
    return children.At(0);
}

CMimePart* CMimePart::GetNextPart(CMimePart* child, int flags)
{
    const int32_t index = IndexOf(child);
    // A part that is not a child of this one ends the iteration instead of starting it anew.
    if (index < 0)
        return nullptr;
    if (index + 1 < children.Count())
        return children.At(index + 1);
    return ParseNextPart(flags);
}

CMimePart* CMimePart::ParseNextPart(int flags)
{
    if (!contentType.Get() || !HasParts(flags & kPartsEmbedded) || bodyPosition < 0 || !rawSegment ||
        !source)
        return nullptr;
    const MimeLimits& limits = MimeStructureLimits();
    CMimePart* top = TopOf(this);
    // The new child would stand one level below this part, hence the 1 added to the depth.
    if (Depth() + 1 > limits.maxDepth || top->children.partCount >= limits.maxParts)
        return nullptr;
    const int32_t rawEnd = rawSegment->position + rawSegment->length;
    int32_t start = 0;
    int32_t length = 0;
    if (contentType.GetKind() == kMimeAttachedEmail) {
        start = bodyPosition;
        length = rawEnd - bodyPosition;
        // An attached e-mail has a single child that takes the whole body, so the next call must
        // find nothing left.
        bodyPosition = -1;
        if (length < 0)
            return nullptr;
    } else {
        const char* text = contentType.GetBoundary();
        if (!text || !*text)
            return nullptr;
        const std::string_view boundary(text);
        const bool first = children.Count() == 0;
        for (;;) {
            bool closing = false;
            const int32_t line = FindNextBoundary(source, bodyPosition, boundary, &closing);
            if (line < 0) {
                bodyPosition = -1;
                return nullptr;
            }
            // The text before the first boundary is kept only when it is shorter than 64 KB and
            // could be read whole; otherwise the preamble stays empty.
            if (first && children.preamble.length == 0) {
                const int32_t size = line - bodyPosition;
                int32_t available = 0;
                const char* bytes = size > 0 && size < kMaxPreamble
                                        ? source->GetRange(bodyPosition, size, &available)
                                        : nullptr;
                if (bytes && available == size)
                    children.preamble.Set(size, bytes);
            }
            if (closing) {
                // Staying on the closing line makes each later call find it again and return null.
                bodyPosition = line;
                return nullptr;
            }
            start = ChildStart(source, line + 2 + static_cast<int32_t>(boundary.size()));
            const int32_t next = FindBoundaryLine(source, start, boundary);
            // The source goes on after this part, so a boundary line at or beyond rawEnd is not
            // counted as its own. With start 207, a next line at 300 and rawEnd 500, the child has
            // 93 bytes, including the line break before the boundary.
            const int32_t end = next >= 0 && next < rawEnd ? next : rawEnd;
            bodyPosition = next >= 0 && next < rawEnd ? next : -1;
            length = end - start;
            int32_t available = 0;
            if (length >= 0 && source->GetRange(start, 1, &available) && available > 0)
                break;
            // A child without a readable start is passed over, and the search goes on from the
            // next boundary line if there is one.
            if (bodyPosition < 0)
                return nullptr;
        }
    }
    auto child = std::make_unique<CMimeMessage>();
    child->SetSource(source, start, length);
    child->parent = this;
    child->contentType.Get();
    // Counted before the expansion, so that ExpandTNEF checks the limit with this child included.
    ++top->children.partCount;
    if ((flags & kPartsExpandTNEF) && child->contentType.GetKind() == kMimeTNEF) {
        CMimePart* expanded = ExpandTNEF(child.get());
        if (expanded != child.get()) {
            --top->children.partCount;  // the TNEF child itself goes
            // The new parts are already in children; GetNextPart reaches the others by index, and
            // the TNEF child is deleted on return.
            return expanded;
        }
    }
    return children.Add(std::move(child));
}
