// The records of stored attachments: the e-mail record kept with each stored
// instance ("<eml .../>": subject, senders, date, recipients) and the index
// record handed to the archive store's "xml" index ("<file ...></file>"),
// with the reader of their attribute values.
//
// Attribute values are written with a double quote as "'" and "&" as
// "&amp;", and also "<" as "&lt;", ">" as "&gt;" and control characters as
// numeric references (a NUL byte is left out), so that a value can never end
// the record or start an element. The reader takes values written either way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CBinStoreEntry;
class CEmail;

// Appends " name=\"value\"" with the value escaped as above.
void AppendRecordAttribute(std::string& out, std::string_view name, std::string_view value);

// The e-mail record of a message: "<eml", then sbj (decoded subject), sndr
// (envelope sender without BATV/SRS wrapper), from and disp (From: address
// and display name), sent (date, seconds since 1970) when they have a value,
// rcpt (envelope recipients joined by ","; always), then "/>".
std::string BuildEmailRecord(CEmail& email);

// The index record of instance index of a stored entry: "<file", the
// attributes of emailRecord, uid, ctype, ext, flags, mod, name, path, size
// and cmp (the content flags' lowest bit), then "></file>".
std::string BuildIndexRecord(std::string_view emailRecord, const std::string& uid, const CBinStoreEntry& entry,
                             int32_t index);

// The value of attribute name in a record ("<eml ...>" or "<file ...>"),
// read attribute by attribute from the start, references decoded; false
// when the record has no such attribute.
bool ReadRecordAttribute(std::string_view record, std::string_view name, std::string& value);
