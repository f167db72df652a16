/*
 * Copies a message's data to a file that is created at the first Write and held open until Close.
 * A failure to create or write it sets failed, which makes later writes do nothing until Close
 * clears it for the next message.
 */
#include "smtp/smtp_dkim_dump.h"

#include "foundation/text/binstr.h"
#include "foundation/files/unique_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CDKIMDump::~CDKIMDump()
{
    Close();
}

bool CDKIMDump::Wanted()
{
    struct stat info;
    return stat(kMarkerFile, &info) == 0;
}

void CDKIMDump::Write(std::string_view data)
{
    if (failed)
        return;
    if (handle < 0) {
        CStr path;
        path.AppendSz(kMarkerFile);
        // O_EXCL: a name taken since it was found is not written over.
        for (int tries = 0; handle < 0 && tries < 8; ++tries) {
            if (!MakeUniqueFileName(path, 1))
                break;
            handle = open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        if (handle < 0) {
            failed = true;
            return;
        }
    }
    // write may take fewer bytes than asked, so the rest is offered again.
    while (!data.empty()) {
        const ssize_t written = write(handle, data.data(), data.size());
        if (written <= 0) {
            failed = true;
            return;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
}

void CDKIMDump::Close()
{
    if (handle >= 0)
        close(handle);
    handle = -1;
    failed = false;
}
