// Reading maildir trees.
#include "archive/readers/maildir_source.h"

#include "archive/readers/maildir_envelope.h"
#include "archive/readers/maildir_folder.h"
#include "archive/readers/maildir_names.h"
#include "foundation/text/binstr.h"
#include "platform/confined_file.h"

#include <cerrno>
#include <strings.h>
#include <unistd.h>

namespace {

std::string JoinRelative(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

bool CMailDirSource::Open(const std::string& sourceName, const std::string& rootPath)
{
    name = sourceName;
    entries.clear();
    next = 0;
    rootRelative.clear();
    std::string path = rootPath;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    auto folder = std::make_shared<CConfinedFolder>();
    if (path.empty() || !folder->Open(path, false))
        return false;
    root = std::move(folder);
    // inner points into this vector, so the vector must stay unchanged until the name is copied
    // into rootRelative.
    std::vector<BeneathEntry> top;
    if (!ListBeneath(root->Descriptor(), "", top))
        return false;
    bool ownMessages = false;
    const BeneathEntry* inner = nullptr;
    for (const BeneathEntry& entry : top) {
        if (!entry.folder)
            continue;
        // The whole listing is looked through before deciding, so a "cur" or "new" of the root
        // wins over a "MailDir" subfolder whatever order they are listed in.
        if (entry.name == "cur" || entry.name == "new")
            ownMessages = true;
        else if (!inner && strcasecmp(entry.name.c_str(), "MailDir") == 0)
            inner = &entry;
    }
    if (!ownMessages && inner)
        rootRelative = inner->name;
    return true;
}

std::unique_ptr<CMailSourceFolder> CMailDirSource::FirstFolder()
{
    // Listed anew on each call, so a second pass starts from the beginning and sees folders added
    // since.
    entries.clear();
    next = 0;
    if (!root || !ListBeneath(root->Descriptor(), rootRelative, entries))
        return nullptr;
    return NextFolder();
}

std::unique_ptr<CMailSourceFolder> CMailDirSource::NextFolder()
{
    while (root && next < entries.size()) {
        const BeneathEntry& entry = entries[next++];
        // In a maildir, "tmp" holds messages whose delivery is not finished.
        if (!entry.folder || entry.name == "tmp")
            continue;
        // The path includes rootRelative but the folder name does not: with the root "Maildir",
        // ".Sent" is read at "Maildir/.Sent" and filed as "Sent Items". The folder shares
        // ownership of root, so it can outlive this source.
        if (entry.name == "cur" || entry.name == "new" || entry.name.front() == '.')
            return std::make_unique<CMailDirFolder>(root, JoinRelative(rootRelative, entry.name),
                                                    MailDirFolderName(entry.name));
    }
    return nullptr;
}

int CMailDirSource::FindMaildirs(const CConfinedFolder& root, const std::string& relative, std::vector<std::string>& list)
{
    struct Search {
        const CConfinedFolder& root;
        std::vector<std::string>& list;
        bool found = false;
        void In(const std::string& folder, int depth)
        {
            std::vector<BeneathEntry> children;
            // A folder that cannot be listed counts as holding no maildir, and the search goes on
            // with its siblings. The starting folder has depth 0.
            if (depth > kMaxDepth || !ListBeneath(root.Descriptor(), folder, children))
                return;
            // All children are checked before any is entered; otherwise a subfolder listed ahead
            // of "cur" would be searched although this folder is itself a maildir.
            for (const BeneathEntry& child : children)
                if (child.folder &&
                    (strcasecmp(child.name.c_str(), "new") == 0 || strcasecmp(child.name.c_str(), "cur") == 0)) {
                    list.push_back(folder + "/");
                    found = true;
                    return;
                }
            for (const BeneathEntry& child : children)
                if (child.folder)
                    In(JoinRelative(folder, child.name), depth + 1);
        }
    } search{root, list};
    search.In(relative, 0);
    // Success comes from the flag and not from the list's size, since list may hold entries from
    // before the call.
    return search.found ? kMailDirOk : kMailDirNoneFound;
}

int CMailDirSource::ReadMessage(const CConfinedFile& file, CStr& out, std::string* sender, std::string* recipients)
{
    if (file.fd < 0)
        return kMailDirNotOpen;
    // Copies of a descriptor share one position, so reading starts from an explicit rewind.
    if (lseek(file.fd, 0, SEEK_SET) != 0)
        return kMailDirNotOpen;
    // out may already hold text; the empty test and the header scan look only at what is added
    // from here on.
    const int32_t start = out.length;
    std::string piece(kReadPiece, '\0');
    char previous = 0;
    for (;;) {
        const ssize_t got = read(file.fd, piece.data(), piece.size());
        // A signal interrupted the read before it delivered bytes, so it is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return kMailDirNotOpen;
        if (got == 0)
            break;
        AppendCRLFLines(std::string_view(piece.data(), static_cast<size_t>(got)), previous, out);
        // Carried into the next piece: when one piece ends in CR and the next begins with LF, the
        // pair is recognised and no CR is added.
        previous = piece[static_cast<size_t>(got) - 1];
    }
    if (out.length == start)
        return kMailDirEmpty;
    if (sender || recipients) {
        // Scanned after the last piece, when the header is whole even if it crossed a piece
        // boundary and out no longer grows, which could move the bytes under the view.
        MailDirEnvelope envelope =
            ScanMailDirEnvelope(std::string_view(out.data + start, static_cast<size_t>(out.length - start)));
        if (sender)
            *sender = std::move(envelope.sender);
        if (recipients)
            *recipients = std::move(envelope.recipients);
    }
    return kMailDirOk;
}
