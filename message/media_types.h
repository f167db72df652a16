// Media types and file extensions: the process-wide extension table, and the
// tests that tell picture types and types whose data is already compressed.
#pragma once

// The media type of a file extension (without the dot, any case); for an
// extension listed more than once the entry filled last wins ("eml" gives
// "text/x-mail"). Null for a null, empty or unlisted extension.
const char* FindMimeTypeForExtension(const char* extension);

// The extension of a media type, compared with exact case: the first entry
// of the table's bucket order ("message/rfc822" gives "eml", "image/jpeg"
// gives "jpe"). Null for a null, empty or unlisted type.
const char* GetExtensionForMimeType(const char* mediaType);

// True when a Content-Type text names a picture: it begins (any case) with a
// listed image type, or it is "application/octet-stream" whose text names a
// .jpg, .gif, .bmp, .jpe or .png file anywhere. False for null.
bool IsImageType(const char* contentType);

// True when a media type (exact case) begins with one of the types whose data
// is already compressed (MPEG, zip, JPEG, GIF, PNG ...), so compressing it
// again gains nothing. False for null.
bool IsBinaryMediaType(const char* mediaType);
