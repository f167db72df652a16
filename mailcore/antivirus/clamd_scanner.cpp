// ClamAV daemon client over its local socket.
#include "mailcore/antivirus/clamd_scanner.h"

#include "mailcore/antivirus/antivirus_result.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

// Asks a clamd daemon for a verdict on one file at a time. Detect takes the socket path from
// clamd.conf and keeps it in socketPath; Scan needs that path and answers kAvNotAvailable while it
// is empty. Each Scan opens its own connection, sends the file as length-prefixed chunks, then
// reads one answer that ends at a null byte and turns it into a result and a virus name.
constexpr size_t kChunkBytes = 65536;
constexpr size_t kMaxAnswerBytes = 4096;

class CDescriptor {
public:
    explicit CDescriptor(int fd) : fd(fd) {}
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    ~CDescriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    int fd;
};

// send may take just a part of the bytes, so the loop goes on behind what was taken. MSG_NOSIGNAL
// turns a closed peer into an error return; without it SIGPIPE would by default end the whole
// process.
bool SendAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// The limit holds for each single send or recv, not for the scan as a whole. 1500 ms becomes 1 s
// and 500000 us; 0 means no limit.
void SetSocketTimeLimit(int fd, int32_t milliseconds)
{
    timeval limit{};
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

CClamDScanner::CClamDScanner() : CCmdLineScanner("ClamD") {}

int CClamDScanner::Detect(const char* folder)
{
    socketPath.clear();
    if (!folder || !*folder)
        return kAvNotAvailable;
    std::string path(folder);
    if (path.back() != '/')
        path += '/';
    std::ifstream config(path + "clamd.conf");
    std::string line;
    while (std::getline(config, line)) {
        std::istringstream words(line);
        std::string key;
        std::string value;
        // A line counts when it has at least two words and the first is exactly the key. A later
        // match replaces an earlier one, and the path ends at its first blank.
        if (words >> key >> value && key == "LocalSocket")
            socketPath = value;
    }
    return socketPath.empty() || socketPath.size() >= sizeof(sockaddr_un::sun_path) ? kAvNotAvailable : kAvOk;
}

int CClamDScanner::Scan(const char* file, int* infected, CStr& virusName)
{
    *infected = 0;
    virusName.Set(0, "");
    if (socketPath.empty())
        return kAvNotAvailable;
    CDescriptor input(open(file, O_RDONLY | O_CLOEXEC));
    if (input.fd < 0)
        return kAvScanFailed;
    CDescriptor peer(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (peer.fd < 0)
        return kAvNotAvailable;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    if (connect(peer.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return kAvNotAvailable;
    SetSocketTimeLimit(peer.fd, timeLimitMs);
    // sizeof counts the closing null byte as well, and clamd needs it: a command with the z prefix
    // ends at a null.
    static constexpr char kCommand[] = "zINSTREAM";
    if (!SendAll(peer.fd, kCommand, sizeof kCommand))
        return kAvScanFailed;
    // The four extra bytes in front hold the chunk's length, so length and data go out in one
    // SendAll.
    std::string chunk(kChunkBytes + 4, '\0');
    for (;;) {
        const ssize_t got = read(input.fd, chunk.data() + 4, kChunkBytes);
        if (got < 0)
            return kAvScanFailed;
        // The length goes in network byte order. At the end of the file got is 0, and that empty
        // chunk tells clamd the stream is complete: 70000 bytes go as 65536, 4464 and 0.
        const uint32_t size = htonl(static_cast<uint32_t>(got));
        std::memcpy(chunk.data(), &size, 4);
        // clamd may stop reading and answer early (size limit); its answer
        // is read below either way.
        if (!SendAll(peer.fd, chunk.data(), static_cast<size_t>(got) + 4) || got == 0)
            break;
    }
    std::string answer;
    char buffer[512];
    // The answer may come in pieces. Reading ends at the null byte, when the peer closes or the
    // time limit strikes, or once kMaxAnswerBytes are held.
    while (answer.size() < kMaxAnswerBytes && answer.find('\0') == std::string::npos) {
        const ssize_t got = recv(peer.fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(got));
    }
    answer = answer.substr(0, answer.find('\0'));
    static constexpr std::string_view kPrefix = "stream: ";
    static constexpr std::string_view kFound = " FOUND";
    if (answer == "stream: OK")
        return kAvOk;
    // The size test leaves room for a name of at least one character: prefix 8, suffix 6, so 15
    // characters or more.
    if (answer.size() > kPrefix.size() + kFound.size() && answer.compare(0, kPrefix.size(), kPrefix) == 0 &&
        answer.compare(answer.size() - kFound.size(), kFound.size(), kFound) == 0) {
        *infected = 1;
        const std::string name = answer.substr(kPrefix.size(), answer.size() - kPrefix.size() - kFound.size());
        virusName.Set(static_cast<int32_t>(name.size()), name.data());
        return kAvOk;
    }
    return kAvScanFailed;
}

int64_t CClamDScanner::TextBytes() const
{
    return CCmdLineScanner::TextBytes() + static_cast<int64_t>(socketPath.size());
}
