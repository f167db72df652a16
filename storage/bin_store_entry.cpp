/*
 * Maps a content's size, checksum, extension and variant to its names and paths, and carries its
 * instance records between memory and the ".meta" XML. BuildPaths has to run before ReadMeta or
 * WriteMeta, since both use the metaPath it sets; ParseContentName supplies its inputs when there
 * is just a name to start from. ReadMeta can change the zipped flag and with it the right
 * contentPath, so the paths need building again after a read. No lock is taken here, so callers
 * must keep other threads off the same entry.
 */
#include "storage/bin_store_entry.h"

#include "core/xml/xml_document.h"
#include "core/xml/xml_element.h"
#include "core/xml/xml_writer.h"
#include "foundation/files/atomic_file.h"
#include "foundation/text/binstr.h"
#include "storage/bin_store_id.h"
#include "storage/file_io.h"
#include "storage/storage_result.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The remainder keeps the sign of the 32-bit value, so 5000 gives "388" but 0xffffffff is -1 and
// gives "ffffffff". An unsigned modulo would give "3ff" there and miss the folders of contents
// already stored.
std::string HexFolder(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<uint32_t>(static_cast<int32_t>(value) % 1024));
    return text;
}

void AppendMetaAttribute(CStr& out, const char* name, const std::string& value)
{
    XMLWriteAttribute(out, -1, name, static_cast<int32_t>(value.size()), value.c_str());
}

void AppendMetaNumber(CStr& out, const char* name, int64_t value)
{
    AppendMetaAttribute(out, name, std::to_string(value));
}

// The instance text escaped for XML, carriage returns included, so a parser
// gives it back byte for byte.
void AppendInstanceText(CStr& out, const std::string& text)
{
    // Each pass escapes the run before a carriage return and then writes the reference itself, so
    // "a\rb" becomes "a&#13;b". A raw carriage return would come back as a line feed, because XML
    // parsers normalise line ends.
    size_t start = 0;
    for (size_t at; (at = text.find('\r', start)) != std::string::npos; start = at + 1) {
        XMLAppendEscaped(out, static_cast<int32_t>(at - start), text.data() + start);
        out.AppendSz("&#13;");
    }
    XMLAppendEscaped(out, static_cast<int32_t>(text.size() - start), text.data() + start);
}

// A missing attribute, or one that doesn't start with a number, counts as 0.
int64_t AttributeNumber(const CXMLElement& element, const char* name)
{
    const char* value = element.GetAttribute(name);
    return value ? std::strtoll(value, nullptr, 10) : 0;
}

std::string AttributeText(const CXMLElement& element, const char* name)
{
    const char* value = element.GetAttribute(name);
    return value ? value : "";
}

}  // namespace

// With size 5000, checksum 0xffffffff and no extension or variant, the name is "1388_ffffffff" in
// folder "388/ffffffff/" below root. metaPath does not depend on the zipped flag, so the ".meta"
// file can be found before its flags are known.
void CBinStoreEntry::BuildPaths(const std::string& root)
{
    char head[48];
    std::snprintf(head, sizeof head, "%" PRIx64 "_%x", size, checksum);
    std::string part = CBinStoreId::ExtensionPart(extension, variant);
    contentName = part.empty() ? std::string(head) : std::string(head) + "_" + part;
    contentFolder = root + HexFolder(static_cast<uint32_t>(size)) + "/" + HexFolder(checksum) + "/";
    metaPath = contentFolder + contentName + ".meta";
    if (flags & kBinContentZipped)
        contentPath = contentFolder + contentName + ".zip";
    else
        contentPath = contentFolder + contentName + (extension.empty() ? "" : "." + extension);
}

// The fields are assigned after the last check, so a rejected name leaves the entry as it was.
// "1388_ffffffff_pdf-2" gives size 5000, checksum 0xffffffff, extension "pdf" and variant 2. The
// paths are not rebuilt here.
bool CBinStoreEntry::ParseContentName(const std::string& name)
{
    size_t first = name.find('_');
    if (first == std::string::npos || first == 0 || first > 16)
        return false;
    size_t second = name.find('_', first + 1);
    std::string sizeText = name.substr(0, first);
    std::string checksumText = name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::string part = second == std::string::npos ? "" : name.substr(second + 1);
    for (const std::string* hex : {&sizeText, &checksumText}) {
        if (hex->empty() || hex->size() > 16 || hex->find_first_not_of("0123456789abcdef") != std::string::npos)
            return false;
    }
    int32_t parsedVariant = 0;
    size_t dash = part.find('-');
    if (dash != std::string::npos) {
        std::string number = part.substr(dash + 1);
        // Four digits at most keep the number within 9999, so atoi cannot overflow.
        if (number.empty() || number.size() > 4 || number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        parsedVariant = std::atoi(number.c_str());
        part.resize(dash);
    }
    if (!part.empty() && !CBinStoreId::ValidExtension(part))
        return false;
    size = std::strtoull(sizeText.c_str(), nullptr, 16);
    checksum = static_cast<uint32_t>(std::strtoul(checksumText.c_str(), nullptr, 16));
    extension = part;
    variant = parsedVariant;
    return true;
}

// A missing or malformed file returns before any field changes. After that the attributes replace
// the entry's own even when the answer is kBinNoInstance; variant and the paths stay as they were.
int32_t CBinStoreEntry::ReadMeta(int32_t maxInstances)
{
    std::string text;
    if (!ReadStoreFile(metaPath.c_str(), text))
        return kBinMissing;
    CXMLDocument document(1);
    if (document.Parse(static_cast<int32_t>(text.size()), text.data(), nullptr) != kXMLParsed || !document.root ||
        std::string(document.root->name ? document.root->name : "") != "file")
        return kBinBadMeta;
    CXMLElement& file = *document.root;
    checksum = static_cast<uint32_t>(AttributeNumber(file, "chk"));
    flags = static_cast<int32_t>(AttributeNumber(file, "flg"));
    size = static_cast<uint64_t>(AttributeNumber(file, "size"));
    std::string storedExtension = AttributeText(file, "ext");
    // The extension becomes part of file paths, so an invalid one from the file is dropped.
    extension = CBinStoreId::ValidExtension(storedExtension) ? storedExtension : "";
    instances.clear();
    for (CXMLElement* inst = file.FindChild("inst"); inst; inst = inst->Next("inst")) {
        // Removed instances count too, which keeps positions equal to the indexes in ids. To reach
        // index 2 the limit must be at least 3.
        if (maxInstances >= 0 && static_cast<int32_t>(instances.size()) >= maxInstances)
            break;
        CBinStoreInstance instance;
        instance.name = AttributeText(*inst, "name");
        instance.ctype = AttributeText(*inst, "ctype");
        instance.path = AttributeText(*inst, "path");
        instance.add = AttributeNumber(*inst, "add");
        instance.mod = AttributeNumber(*inst, "mod");
        instance.acc = AttributeNumber(*inst, "acc");
        instance.crt = AttributeNumber(*inst, "crt");
        instance.flg = static_cast<int32_t>(AttributeNumber(*inst, "flg"));
        // WriteMeta puts a line end before the text, and just that one is taken off again, so a
        // text that itself begins with a line feed keeps it.
        instance.text.assign(inst->data ? inst->data : "", static_cast<size_t>(inst->length));
        // The line end after the start tag belongs to the layout.
        if (instance.text.compare(0, 1, "\n") == 0)
            instance.text.erase(0, 1);
        instances.push_back(std::move(instance));
    }
    return instances.empty() ? kBinNoInstance : kStorageOk;
}

int32_t CBinStoreEntry::WriteMeta(int32_t newInstance) const
{
    CStr out;
    XMLWriteHeader(out, -1, "UTF-8");
    out.AppendSz("<file");
    // Written as a signed number: 0xffffffff is stored as "-1", and the cast in ReadMeta turns it
    // back into the same 32 bits.
    AppendMetaNumber(out, "chk", static_cast<int32_t>(checksum));
    AppendMetaNumber(out, "flg", flags);
    AppendMetaNumber(out, "size", static_cast<int64_t>(size));
    AppendMetaAttribute(out, "ext", extension);
    out.AppendSz(">\r\n");
    for (size_t i = 0; i < instances.size(); ++i) {
        const CBinStoreInstance& instance = instances[i];
        out.AppendSz("<inst");
        AppendMetaAttribute(out, "name", instance.name);
        AppendMetaAttribute(out, "ctype", instance.ctype);
        AppendMetaAttribute(out, "path", instance.path);
        AppendMetaNumber(out, "add", instance.add);
        AppendMetaNumber(out, "mod", instance.mod);
        AppendMetaNumber(out, "acc", instance.acc);
        AppendMetaNumber(out, "crt", instance.crt);
        AppendMetaNumber(out, "flg", instance.flg);
        out.AppendSz(">\r\n");
        AppendInstanceText(out, instance.text);
        out.AppendSz("</inst>\r\n");
        // The extra line end falls between elements, so it never becomes part of an instance's
        // text.
        if (static_cast<int32_t>(i) == newInstance)
            out.AppendSz("\r\n");
    }
    out.AppendSz("</file>\r\n");

    // Checked before the write, while the answer still tells an old file from a first one. When
    // replacing, the new data must reach the disk before the rename, or a crash could lose the old
    // instance list along with the new.
    const bool replacing = access(metaPath.c_str(), F_OK) == 0;
    // A new entry's file and folder are synced with the group (NoteWritten).
    const size_t slash = metaPath.rfind('/');
    const std::string name = slash == std::string::npos ? metaPath : metaPath.substr(slash + 1);
    const bool written = WriteFileAtomic(metaPath, std::string_view(out.data, static_cast<size_t>(out.length)), 0600,
                                         replacing ? kAtomicSyncData : 0u, name + ".tmp");
    return written ? kStorageOk : kBinFileFailed;
}

// Counts just the instances in memory, so after a ReadMeta with a limit the result covers that
// first part of the list and cannot show that no live instance remains.
int32_t CBinStoreEntry::LiveInstances() const
{
    int32_t live = 0;
    for (const CBinStoreInstance& instance : instances) {
        if (!(instance.flg & kBinInstanceRemoved))
            ++live;
    }
    return live;
}
