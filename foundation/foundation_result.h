// Result codes of the foundation layer, and the answers of its comparisons.
//
// The layer's convention:
// - An operation that answers only whether it worked answers kFoundationOk
//   (0) on success and kFoundationFailed (-1) on failure; the few failures a
//   caller treats apart have names of their own below.
// - An operation that answers a count, a length, a size, a position or an
//   index answers it as 0 or more, and kFoundationNotFound (-1) when there is
//   none (no such item, a text that is not a number, an unknown size).
// - A comparison answers kOrderBefore, kOrderSame or kOrderAfter (-1, 0, 1),
//   as the sign of strcmp and the sorts read them.
#pragma once

enum : int {
    kFoundationOk = 0,
    kFoundationFailed = -1,
    kFoundationNotFound = -1,
};

// The compressed strings (CCompressedStr), as zlib's codes map onto them.
enum : int {
    kCompressedOk = 0,
    kCompressedFailed = -1,          // any other failure, an unknown kind among them
    kCompressedNoMemory = -2,        // an empty string, or memory ran out
    kCompressedNoRoom = -3,          // the output did not fit, or expands past the stored length
    kCompressedDamaged = -4,         // a data error, or no compressed string of a known kind
    kCompressedNeedsDictionary = -5, // the stream needs a dictionary and none was given
};

// The images: CImage, its codecs, the size probe and the thumbnails.
enum : int {
    kImageOk = 0,
    kImageFailed = -1,            // bad arguments, nothing decoded or encoded
    kImageUnknownExtension = -2,  // a thumbnail's file name of no known type
    kImageOtherType = -3,         // no extension to save by, a type Encode does not write
    kImageBadHeader = -3,         // a PNG whose image header is missing or damaged
    kImageNotSupported = -4,      // a type or extension this build does not read or write
    kImageNoFile = -5,            // a file that cannot be opened or written
};

// The rule expressions (CRuleExpr): a null or empty list or text, an entry
// that did not compile, a position that names no term.
enum : int {
    kRuleBadInput = -2,
};

enum : int {
    kOrderBefore = -1,
    kOrderSame = 0,
    kOrderAfter = 1,
};
