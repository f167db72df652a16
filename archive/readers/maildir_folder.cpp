// Reading one folder of a maildir tree.
#include "archive/readers/maildir_folder.h"

#include "archive/readers/maildir_names.h"
#include "archive/readers/maildir_source.h"
#include "foundation/files/mem_stream.h"
#include "message/email.h"
#include "platform/confined_file.h"

namespace {

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

// The name of the folder directly around the file: ".Sent/new/123" gives "new", and "123" gives an
// empty string.
std::string HoldingFolderName(const std::string& relative)
{
    const size_t slash = relative.rfind('/');
    const std::string holder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const size_t start = holder.rfind('/');
    return start == std::string::npos ? holder : holder.substr(start + 1);
}

}  // namespace

CMailDirFolder::CMailDirFolder(std::shared_ptr<const CConfinedFolder> rootFolder, std::string folderRelative,
                               std::string folderName)
    : CMailSourceFolder(std::move(folderName)), root(std::move(rootFolder)), relative(std::move(folderRelative))
{
}

void CMailDirFolder::StartWalk()
{
    // Dropping a saved outer walk lets FirstMessage start over even when the last walk stopped
    // inside a subfolder. Without a root the list stays empty, so NextMessage ends before it would
    // use root.
    parent.reset();
    walk = Walk{relative, {}, 0};
    if (root)
        ListBeneath(root->Descriptor(), relative, walk.entries);
}

std::unique_ptr<CEmail> CMailDirFolder::FirstMessage(int* flags)
{
    StartWalk();
    return NextMessage(flags);
}

std::unique_ptr<CEmail> CMailDirFolder::NextMessage(int* flags)
{
    for (;;) {
        if (walk.next >= walk.entries.size()) {
            if (!parent)
                return nullptr;
            // The subfolder is used up. The outer walk goes on just behind it, because its
            // position was advanced before it was saved.
            walk = std::move(*parent);
            parent.reset();
            continue;
        }
        const BeneathEntry& entry = walk.entries[walk.next++];
        if (IsMailDirMetadataFile(entry.name))
            continue;
        // Built before walk is moved into parent below, since the move takes walk.relative with
        // it.
        const std::string path = JoinPath(walk.relative, entry.name);
        if (entry.folder) {
            // Only one level is entered: while parent is set, further subfolders are passed over,
            // so a single saved walk is enough.
            if (!parent && MailDirIsMessageFolder(path, kMailDirTakeNew)) {
                parent = std::move(walk);
                walk = Walk{path, {}, 0};
                ListBeneath(root->Descriptor(), path, walk.entries);
            }
            continue;
        }
        if (std::unique_ptr<CEmail> email = ReadMessageFile(*root, path, entry.modified, flags))
            return email;
    }
}

std::unique_ptr<CEmail> CMailDirFolder::ReadMessageFile(const CConfinedFolder& root, const std::string& relative,
                                                        time_t modified, int* flags)
{
    // Set before the file is opened, so flags is written even when the result is null; the next
    // file tried overwrites it.
    if (flags)
        *flags = HoldingFolderName(relative) == "new" ? kMailSourceUnseen : 0;
    CConfinedFile file;
    if (!root.OpenFile(relative, CMailDirSource::kMaxMessageSize, file))
        return nullptr;
    auto text = std::make_unique<CMemStream>();
    // The two null arguments skip the envelope scan; a file without bytes also ends here, as its
    // result is not kMailDirOk.
    if (CMailDirSource::ReadMessage(file, text->buffer, nullptr, nullptr) != CMailDirSource::kMailDirOk)
        return nullptr;
    // Taken while text still owns the stream, which is handed over two lines below. This is the
    // length after line end conversion, so it can exceed the file's size.
    const int64_t size = text->buffer.length;
    auto email = std::make_unique<CEmail>();
    std::unique_ptr<CStream> stream = std::move(text);
    if (email->ImportRaw(modified, size, stream) != 1)
        return nullptr;
    email->envelope.SetReceivedTime(modified);
    return email;
}
