/*
 * Turns a program into a systemd service in separate steps that the caller combines: checking
 * names, building the unit text, making the user, handing over the folder and running systemctl.
 * The functions keep no state between calls; paths and the time limit come in through
 * SystemdPlaces, and results go back as return values or through out parameters. BuildServiceUnit
 * only fills a string and writes no file. The user must exist before GiveFolderToUser can succeed,
 * so EnsureServiceUser belongs before it. systemctl and useradd are both started through
 * CChildProcess with an argument vector, while text parsers pick values out of what systemctl
 * shows.
 */
#include "platform/systemd.h"

#include "platform/spawn.h"

#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsSystemdRunning(const SystemdPlaces& places)
{
    struct stat info;
    return stat(places.runningMarker.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// What is kept of systemctl's output and errors.
constexpr size_t kKeptOutput = 1 << 20;

// '%' would start a specifier; systemd reads "%%" back as one '%'.
void AppendPath(std::string& out, const char* path)
{
    // Doubles each percent sign, so "/srv/50%/app" is written as "/srv/50%%/app". Nothing else is
    // escaped and null is not handled, so the path must have passed IsUsablePath first.
    for (const char* p = path; *p; p++) {
        if (*p == '%')
            out += '%';
        out += *p;
    }
}

// An absolute path without the bytes systemd refuses in a program name or
// reads as escapes, quotes or the end of the line.
bool IsUsablePath(const char* path)
{
    if (!path || path[0] != '/')
        return false;
    // Read as unsigned, because bytes of 0x80 and above (UTF-8 letters) could be negative as plain
    // char and would then fail the test against 0x20.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; p++) {
        if (*p < 0x20 || *p == 0x7F || *p == '"' || *p == '\'' || *p == '\\')
            return false;
    }
    return true;
}

// The description is free text: control characters become blanks and a
// backslash, which could join the next line, is dropped.
void AppendDescription(std::string& out, const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; p++) {
        if (*p == '\\')
            continue;
        if (*p == '%')
            out += '%';
        // A line feed becomes a blank too, so a description cannot end its line and begin a
        // directive of its own.
        out += *p < 0x20 || *p == 0x7F ? ' ' : static_cast<char>(*p);
    }
}

}  // namespace

SystemctlResult RunSystemctl(const SystemdPlaces& places, const std::vector<std::string>& arguments)
{
    SystemctlResult result;
    // The vector holds bare pointers into places and arguments, which both outlive the child's
    // start; the closing null marks the end for exec.
    std::vector<const char*> argv = {places.systemctl.c_str(), "--no-ask-password"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    SpawnOptions options;
    options.output = ChildStream::Pipe;
    options.error = ChildStream::Pipe;
    CChildProcess child;
    result.startError = child.Start(argv[0], argv.data(), options);
    if (result.startError != 0)
        return result;
    // The limit counts for each stream separately: up to 1 MiB of output and another 1 MiB of
    // errors. Anything past it is still read, so systemctl does not block on a full pipe.
    CChildOutputText collected(kKeptOutput);
    int waited = child.Wait(places.timeoutMs, &collected);
    result.output = std::move(collected.output);
    result.error = std::move(collected.error);
    if (waited == CChildProcess::kEnded)
        result.exitCode = child.ExitCode();
    else
        result.timedOut = true;
    return result;
}

bool IsValidServiceName(const char* name)
{
    size_t length = name ? std::strlen(name) : 0;
    // With the 8 characters of ".service" the longest name gives 248, which stays within the 255
    // bytes a file name may have.
    if (length == 0 || length > 240)
        return false;
    for (size_t i = 0; i < length; i++) {
        char c = name[i];
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::strchr(":-_.", c) != nullptr;
        if (!allowed)
            return false;
    }
    return true;
}

std::string ServiceUnitName(const char* name)
{
    return std::string(name) + ".service";
}

bool BuildServiceUnit(const char* description, const char* program, const char* folder, std::string& out,
                      const ServiceUnitOptions& options)
{
    // Cleared before the checks, so a refused call leaves no text from an earlier one.
    out.clear();
    if (!IsUsablePath(program) || !IsUsablePath(folder) ||
        (!options.user.empty() && !IsValidUserName(options.user.c_str())))
        return false;
    out = "# Written by the program's -install option; installing again replaces it.\n"
          "[Unit]\nDescription=";
    AppendDescription(out, description);
    out += "\nAfter=network.target\n\n[Service]\nType=notify\nWorkingDirectory=";
    AppendPath(out, folder);
    out += "\nExecStart=\"";
    AppendPath(out, program);
    out += "\"\nRestart=on-failure\n";
    if (!options.user.empty())
        out += "User=" + options.user + "\nGroup=" + options.user + "\n";
    // The bounding set caps what the process can ever hold, root included. With low ports it is
    // that one capability, which the ambient set also hands to a non-root user. A user without low
    // ports gets an empty set; root without low ports gets no line and keeps systemd's default.
    if (options.bindsLowPorts)
        out += "AmbientCapabilities=CAP_NET_BIND_SERVICE\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n";
    else if (!options.user.empty())
        out += "CapabilityBoundingSet=\n";
    if (options.hardened) {
        // Strict protection makes the whole file system read-only, so the working folder has to be
        // opened again here or the service could not write its own files.
        out += "ProtectSystem=strict\nReadWritePaths=\"";
        AppendPath(out, folder);
        out += "\"\nNoNewPrivileges=yes\nPrivateTmp=yes\nPrivateDevices=yes\nProtectKernelTunables=yes\n"
               "ProtectKernelModules=yes\nProtectControlGroups=yes\nRestrictSUIDSGID=yes\nLockPersonality=yes\n"
               "ProtectHome=read-only\nProtectKernelLogs=yes\nProtectClock=yes\nProtectHostname=yes\n"
               "ProtectProc=invisible\nRestrictNamespaces=yes\nRestrictRealtime=yes\n"
               "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\nSystemCallArchitectures=native\n"
               "SystemCallFilter=@system-service\nSystemCallErrorNumber=EPERM\nRemoveIPC=yes\nUMask=0077\n";
    }
    out += "\n[Install]\nWantedBy=multi-user.target\n";
    return true;
}

bool FindShownProperty(const std::string& shown, const char* key, std::string& value)
{
    const size_t keyLength = std::strlen(key);
    size_t start = 0;
    while (start < shown.size()) {
        size_t end = shown.find('\n', start);
        if (end == std::string::npos)
            end = shown.size();
        // The length test keeps the '=' inside this line, and requiring it right after the key
        // stops "User" from matching "UserX=1". In "Type=notify\nUser=web" the second line spans
        // 12 to 20, so the value starts at 17 and is 3 long: "web". "User=" is found with an empty
        // value.
        if (end - start > keyLength && shown.compare(start, keyLength, key) == 0 && shown[start + keyLength] == '=') {
            value = shown.substr(start + keyLength + 1, end - start - keyLength - 1);
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string ShownExecPath(const std::string& execStart)
{
    size_t start = execStart.find("path=");
    if (start == std::string::npos)
        return std::string();
    // Skips "path=" itself. In "{ path=/x ; argv[]=... }" the match is at 2, the path starts at 7
    // and " ;" is found at 9, leaving "/x". Without a " ;" the rest of the text is taken.
    start += 5;
    size_t end = execStart.find(" ;", start);
    return execStart.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool IsValidUserName(const char* name)
{
    size_t length = name ? std::strlen(name) : 0;
    if (length == 0 || length > 32 || !((name[0] >= 'a' && name[0] <= 'z') || name[0] == '_'))
        return false;
    for (size_t i = 0; i < length; i++) {
        char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

bool EnsureServiceUser(const SystemdPlaces& places, const char* name, const char* home)
{
    // These checks also keep both values from being read as options by useradd: a name cannot
    // begin with '-', and home begins with '/'.
    if (!IsValidUserName(name) || !IsUsablePath(home))
        return false;
    // An existing account is accepted as it is; its home folder and shell are not compared with
    // the ones asked for.
    if (getpwnam(name))
        return true;
    const char* argv[] = {places.useradd.c_str(), "--system",   "--user-group", "--no-create-home", "--home-dir",
                          home,                   "--shell",    "/usr/sbin/nologin", name,          nullptr};
    SpawnOptions options;
    options.output = ChildStream::Null;
    options.error = ChildStream::Null;
    CChildProcess child;
    // The order matters: Wait needs a started child, and ExitCode means something only after
    // kEnded.
    return child.Start(argv[0], argv, options) == 0 && child.Wait(places.timeoutMs, nullptr) == CChildProcess::kEnded &&
           child.ExitCode() == 0;
}

bool GiveFolderToUser(const char* folder, const char* name)
{
    const passwd* user = name ? getpwnam(name) : nullptr;
    if (!user || !folder)
        return false;
    // Copied out at once, because getpwnam returns a pointer to static storage that a later lookup
    // may overwrite.
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    // lchown changes a symbolic link itself and not its target, and the iterator does not descend
    // into linked folders by default, so nothing outside the folder changes owner through a link.
    bool all = lchown(folder, uid, gid) == 0;
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        // A failed entry is remembered but does not stop the walk, so the remaining entries still
        // change owner. An error of the iterator itself does end the loop and makes the result
        // false.
        if (lchown(entry->path().c_str(), uid, gid) != 0)
            all = false;
    }
    return all && !error;
}
