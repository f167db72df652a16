// Result codes of the message layer: the MIME entity's header parsing, its
// display text and the TNEF reader. 0 is success. Field getters never fail
// loudly (a missing field is null); the header codes say why a header block
// was not taken as one.
#pragma once

enum : int {
    kMimeOk = 0,
    // No header end within the first kMaxHeaderBlockBytes bytes: the part is
    // read as all body, so nothing of it is lost.
    kMimeHeaderTooLarge = -1,
    // More than kMaxHeaderFields fields: the part is read as all body.
    kMimeTooManyFields = -2,
};

// A look-up of an index, a position or a count that finds none: a
// recipient, a meta value, an address in a list, a child part, a boundary
// line, a word of a table.
enum : int {
    kMimeNotFound = -1,
};

// The display text (WriteDisplayText and its kin): no text part shows the
// message.
enum : int {
    kMimeNoDisplayText = -1,
};

// CTNEFMessage::Parse: no bytes were given; otherwise the TNEF library's own
// result, 0 when the stream was read.
enum : int {
    kTnefNoData = -1,
};

// The limits of one header block against hostile input.
inline constexpr int kMaxHeaderBlockBytes = 4 * 1024 * 1024;
inline constexpr int kMaxHeaderFields = 5000;
