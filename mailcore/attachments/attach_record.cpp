/*
 * Writes and reads one-element records that hold all their data in attributes. A message's record
 * is made once and its attributes are then copied, still escaped, into the index record of each
 * stored instance, which adds those of the store entry. Values are written by
 * AppendRecordAttribute alone, and its escaping is what lets the reader take the next double quote
 * as the end of a value and the last ">" as the end of the record.
 */
#include "mailcore/attachments/attach_record.h"

#include "message/email.h"
#include "message/email_address.h"
#include "storage/bin_store_entry.h"

#include <cstdio>
#include <cstdlib>

void AppendRecordAttribute(std::string& out, std::string_view name, std::string_view value)
{
    out += ' ';
    out += name;
    out += "=\"";
    for (char c : value) {
        unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        // This replacement is not undone on reading: a"b comes back as a'b, while the references
        // written below are decoded again.
        case '"': out += '\''; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\0': break;  // no text of a record can hold it
        default:
            // The test needs the unsigned byte: where char is signed, the UTF-8 bytes from 0x80 up
            // would count as below 0x20 and be written as references. A tab becomes "&#9;".
            if (byte < 0x20 || byte == 0x7F) {
                // The longest reference is "&#127;", six characters and the closing NUL, so eight
                // bytes are enough.
                char reference[8];
                std::snprintf(reference, sizeof reference, "&#%u;", byte);
                out += reference;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

namespace {

void AppendIfSet(std::string& out, std::string_view name, const char* value)
{
    if (value && *value)
        AppendRecordAttribute(out, name, value);
}

// The attributes of a record: the text after its element name up to the
// closing "/>" or ">".
std::string_view RecordAttributes(std::string_view record)
{
    size_t start = record.find('<');
    if (start == std::string_view::npos)
        return {};
    // The cut keeps the character it stops at, so the attributes of an e-mail record start with
    // the blank after "eml" and can be appended straight after another element name.
    size_t cut = record.find_first_of(" \t\r\n>/", start + 1);
    return cut == std::string_view::npos ? std::string_view() : record.substr(cut);
}

void DecodeReferences(std::string_view text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        size_t end = text.find(';', i);
        std::string_view entity = end == std::string_view::npos ? std::string_view() : text.substr(i + 1, end - i - 1);
        if (entity == "amp")
            out += '&';
        else if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity == "quot")
            out += '"';
        else if (entity == "apos")
            out += '\'';
        else if (entity.size() > 1 && entity.size() < 8 && entity[0] == '#') {
            std::string digits(entity.substr(1));
            bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
            long code = std::strtol(digits.c_str() + (hex ? 1 : 0), nullptr, hex ? 16 : 10);
            // A reference stands for one byte: "&#10;" gives a line feed, while "&#256;" keeps its
            // text, because only the "&" is copied here and the loop goes on with the "#".
            if (code <= 0 || code > 0xFF) {
                out += '&';
                continue;
            }
            out += static_cast<char>(code);
        } else {
            out += '&';
            continue;
        }
        // Leaves i on the ";", which the loop's own step then passes.
        i = end;
    }
}

}  // namespace

std::string BuildEmailRecord(CEmail& email)
{
    std::string record = "<eml";
    AppendIfSet(record, "sbj", email.subjectField.GetText("UTF-8"));
    CEmailAddress* sender = email.envelope.GetSender();
    AppendIfSet(record, "sndr", sender ? sender->GetAddress(true) : nullptr);
    CEmailAddress* from = email.fromField.Get();
    AppendIfSet(record, "from", from ? from->GetAddress(0) : nullptr);
    AppendIfSet(record, "disp", from ? from->GetDisplayName() : nullptr);
    int64_t sent = email.GetDate(false);
    if (sent > 0)
        AppendRecordAttribute(record, "sent", std::to_string(sent));
    std::string recipients;
    for (int32_t i = 0; i < email.envelope.GetRecipientCount(); ++i) {
        if (i)
            recipients += ',';
        recipients += email.envelope.GetRecipient(i);
    }
    AppendRecordAttribute(record, "rcpt", recipients);
    record += "/>";
    return record;
}

std::string BuildIndexRecord(std::string_view emailRecord, const std::string& uid, const CBinStoreEntry& entry,
                             int32_t index)
{
    std::string record = "<file";
    std::string_view attributes = RecordAttributes(emailRecord);
    // The attributes are copied as they stand; escaping them a second time would turn "&amp;" into
    // "&amp;amp;". Text without a closing ">" is taken whole.
    size_t end = attributes.rfind("/>");
    if (end == std::string_view::npos)
        end = attributes.rfind('>');
    record.append(attributes.substr(0, end == std::string_view::npos ? attributes.size() : end));
    while (!record.empty() && (record.back() == ' ' || record.back() == '\r' || record.back() == '\n'))
        record.pop_back();
    // An index outside the instance list is allowed: type, time and name then come from the entry
    // itself.
    const CBinStoreInstance* instance =
        index >= 0 && static_cast<size_t>(index) < entry.instances.size() ? &entry.instances[index] : nullptr;
    AppendRecordAttribute(record, "uid", uid);
    AppendRecordAttribute(record, "ctype", instance ? instance->ctype : entry.contentType);
    AppendRecordAttribute(record, "ext", entry.extension);
    AppendRecordAttribute(record, "flags", std::to_string(entry.flags));
    AppendRecordAttribute(record, "mod", std::to_string(instance ? instance->mod : entry.modified));
    AppendRecordAttribute(record, "name", instance ? instance->name : entry.sourceName);
    AppendRecordAttribute(record, "path", entry.contentPath);
    AppendRecordAttribute(record, "size", std::to_string(entry.size));
    AppendRecordAttribute(record, "cmp", std::to_string(entry.flags & 1));
    record += "></file>";
    return record;
}

bool ReadRecordAttribute(std::string_view record, std::string_view name, std::string& value)
{
    std::string_view rest = RecordAttributes(record);
    for (;;) {
        size_t start = rest.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos || rest[start] == '>' || rest[start] == '/')
            return false;
        size_t equals = rest.find('=', start);
        if (equals == std::string_view::npos || equals + 1 >= rest.size() || rest[equals + 1] != '"')
            return false;
        size_t close = rest.find('"', equals + 2);
        if (close == std::string_view::npos)
            return false;
        if (rest.substr(start, equals - start) == name) {
            DecodeReferences(rest.substr(equals + 2, close - equals - 2), value);
            return true;
        }
        // Goes on behind the closing quote, so text inside a value is not taken for an attribute:
        // with sbj="uid=7" a search for uid passes over the subject. The value argument is left
        // unchanged when nothing is found.
        rest = rest.substr(close + 1);
    }
}
