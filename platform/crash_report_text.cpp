// The crash report text. It is written from inside the fault handler, so
// only async-signal-safe calls are made and nothing is taken from the heap.
#include "platform/crash_handler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// Bounds the array on the handler's stack, so a larger maxFrames still gives at most this many
// entries from the unwinder.
constexpr int kMaxStackEntries = 64;
constexpr size_t kInstructionBytes = 16;

// Small buffered writer: texts, hexadecimal and decimal numbers.
class CSafeWriter {
public:
    explicit CSafeWriter(int fd) : fd(fd) {}
    ~CSafeWriter() { Flush(); }

    void Text(const char* text)
    {
        if (text)
            Bytes(text, std::strlen(text));
    }
    // Copies in pieces and flushes whenever the buffer is full, so a text may be longer than the
    // buffer. With an empty buffer, 700 bytes go as 512, a flush, and 188 that stay until the next
    // flush.
    void Bytes(const char* bytes, size_t length)
    {
        while (length > 0) {
            if (used == sizeof buffer)
                Flush();
            size_t take = std::min(length, sizeof buffer - used);
            std::memcpy(buffer + used, bytes, take);
            used += take;
            bytes += take;
            length -= take;
        }
    }
    // Upper-case hexadecimal, at least minDigits digits.
    void Hex(uint64_t value, int minDigits)
    {
        char digits[16];
        int count = 0;
        // Digits are gathered lowest first and printed backwards; the loop body runs once even for
        // 0. Hex(10, 2) gathers 'A', pads with '0' and prints "0A".
        do {
            digits[count++] = "0123456789ABCDEF"[value & 15];
            value >>= 4;
        } while (value && count < 16);
        while (count < minDigits && count < 16)
            digits[count++] = '0';
        while (count > 0)
            Bytes(&digits[--count], 1);
    }
    void Decimal(int64_t value)
    {
        char digits[24];
        int count = 0;
        // Negated as an unsigned number, because negating the smallest int64_t as a signed one
        // would overflow. For -5 the subtraction wraps round to 5, and the sign is printed
        // separately.
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0)
            Bytes("-", 1);
        while (count > 0)
            Bytes(&digits[--count], 1);
    }
    void Flush()
    {
        size_t done = 0;
        // write may take only part of the bytes, so the loop goes on from where it stopped. An
        // error or a count of 0 ends it.
        while (done < used) {
            ssize_t wrote = write(fd, buffer + done, used - done);
            if (wrote <= 0)
                break;
            done += static_cast<size_t>(wrote);
        }
        // Reset even when the write failed: Bytes relies on a flush making room, and would
        // otherwise loop forever on a full buffer.
        used = 0;
    }

private:
    int fd;
    char buffer[512];
    size_t used = 0;
};

// Addresses print with 16 digits on 64-bit machines, 8 on 32-bit ones.
constexpr int kAddressDigits = static_cast<int>(sizeof(void*) * 2);

// The address of the instruction that was executing, not of the memory it touched. 0 stands for
// unknown, when there is no context or the processor is another one, and the callers then leave
// out what depends on it.
uintptr_t FaultAddress(const CrashInfo& crash)
{
    const ucontext_t* context = static_cast<const ucontext_t*>(crash.context);
    if (!context)
        return 0;
#if defined(__x86_64__)
    return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(context->uc_mcontext.pc);
#else
    return 0;
#endif
}

const char* AccessKind(const CrashInfo& crash)
{
#if defined(__x86_64__)
    const ucontext_t* context = static_cast<const ucontext_t*>(crash.context);
    // On x86-64 a page fault stores its error code in this slot, and the bit of value 2 is set
    // when the access was a write.
    if (context)
        return (context->uc_mcontext.gregs[REG_ERR] & 2) ? "Write" : "Read";
#endif
    return "Access";
}

void WriteSystem(CSafeWriter& out)
{
    utsname system;
    out.Text("System:  ");
    if (uname(&system) == 0) {
        out.Text(system.sysname);
        out.Text(" ");
        out.Text(system.release);
        out.Text(" ");
        out.Text(system.version);
        out.Text(" ");
        out.Text(system.machine);
    }
    out.Text("\n");
}

void WriteProcess(CSafeWriter& out)
{
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    out.Text("Process:  ");
    // readlink does not end the path with a zero byte, so the length it returned is passed on
    // instead of using Text.
    if (length > 0)
        out.Bytes(path, static_cast<size_t>(length));
    out.Text("  (pid ");
    out.Decimal(getpid());
    out.Text(")\n");
}

void WriteInstruction(CSafeWriter& out, uintptr_t address)
{
    unsigned char bytes[kInstructionBytes];
    // Read through the kernel: a bad address gives an error, not a second fault.
    iovec local{bytes, sizeof bytes};
    iovec remote{reinterpret_cast<void*>(address), sizeof bytes};
    out.Text("Instruction: ");
    // Only a full read of all 16 bytes is printed. If the range runs into an unmapped page, the
    // line says "(not readable)" even though its first bytes may be mapped.
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof bytes)) {
        for (unsigned char byte : bytes) {
            out.Text(" ");
            out.Hex(byte, 2);
        }
    } else {
        out.Text(" (not readable)");
    }
    out.Text("\n");
}

void WriteRegisters(CSafeWriter& out, const CrashInfo& crash)
{
    const ucontext_t* context = static_cast<const ucontext_t*>(crash.context);
    if (!context)
        return;
    out.Text("Registers:\n");
#if defined(__x86_64__)
    struct Named {
        const char* name;
        int index;
    };
    static const Named kRows[][4] = {
        {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX}},
        {{"RSI", REG_RSI}, {"RDI", REG_RDI}, {"RSP", REG_RSP}, {"RBP", REG_RBP}},
        {{"R8", REG_R8}, {"R9", REG_R9}, {"R10", REG_R10}, {"R11", REG_R11}},
        {{"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14}, {"R15", REG_R15}},
        {{"RIP", REG_RIP}, {"EFlags", REG_EFL}, {nullptr, 0}, {nullptr, 0}},
    };
    for (const auto& row : kRows) {
        // The null names that fill up the last row end it early, after RIP and EFlags.
        for (int i = 0; i < 4 && row[i].name; i++) {
            if (i > 0)
                out.Text("  ");
            out.Text(row[i].name);
            out.Text(": ");
            out.Hex(static_cast<uint64_t>(context->uc_mcontext.gregs[row[i].index]), 16);
        }
        out.Text("\n");
    }
#elif defined(__aarch64__)
    // Prints X0 to X30, four to a line. The last line holds only X28 to X30 and so gets no line
    // end here, which is why the text after the loop starts with one.
    for (int i = 0; i < 31; i++) {
        out.Text(i % 4 ? "  X" : "X");
        out.Decimal(i);
        out.Text(": ");
        out.Hex(context->uc_mcontext.regs[i], 16);
        if (i % 4 == 3)
            out.Text("\n");
    }
    out.Text("\nSP: ");
    out.Hex(context->uc_mcontext.sp, 16);
    out.Text("  PC: ");
    out.Hex(context->uc_mcontext.pc, 16);
    out.Text("\n");
#endif
}

void WriteFault(CSafeWriter& out, const CrashInfo& crash, uintptr_t faultAddress)
{
    if (faultAddress) {
        out.Text("Exception Addr:  ");
        out.Hex(faultAddress, kAddressDigits);
        out.Text("\n");
    }
    out.Text("Exception Code:  ");
    // The signal number is printed in hexadecimal: SIGSEGV, 11 on Linux, gives "0000000B
    // (SIGSEGV".
    out.Hex(static_cast<uint64_t>(crash.signal), 8);
    out.Text(" (SIG");
    // sigabbrev_np gives the name without its "SIG" and needs no locale or heap, unlike strsignal;
    // it returns null for a number it does not know.
    const char* name = sigabbrev_np(crash.signal);
    out.Text(name ? name : "?");
    if (crash.info) {
        out.Text(", code ");
        out.Decimal(crash.info->si_code);
    }
    out.Text(")\n");
    // For these two signals si_addr is the memory address whose access failed. For the others it
    // is the address of the instruction or is not filled in, so no line is written.
    if (crash.info && (crash.signal == SIGSEGV || crash.signal == SIGBUS)) {
        out.Text(AccessKind(crash));
        out.Text(" Address:  ");
        out.Hex(reinterpret_cast<uintptr_t>(crash.info->si_addr), kAddressDigits);
        out.Text("\n");
    }
    if (faultAddress)
        WriteInstruction(out, faultAddress);
    WriteRegisters(out, crash);
}

void WriteFrame(CSafeWriter& out, int fd, void* frame)
{
    out.Hex(reinterpret_cast<uintptr_t>(frame), kAddressDigits);
    out.Text("  ");
    // backtrace_symbols_fd writes straight to fd, past the buffer. Without this flush the symbol
    // would appear ahead of its address and of the text before it.
    out.Flush();
    backtrace_symbols_fd(&frame, 1, fd);  // one line with the symbol, if any
}

// Not inlined, so that the first two frames are this one and its caller.
__attribute__((noinline)) void WriteCallStack(CSafeWriter& out, int fd, uintptr_t faultAddress,
                                              int maxFrames)
{
    void* frames[kMaxStackEntries];
    int count = backtrace(frames, kMaxStackEntries);
    // The frames of this writer come first. With a fault the stack proper
    // begins at the faulting instruction (the unwinder steps through the
    // signal frame); otherwise, or when it is not found, after the writer.
    int first = count > 2 ? 2 : count;
    bool faultListed = false;
    if (faultAddress) {
        for (int i = 0; i < count; i++) {
            if (reinterpret_cast<uintptr_t>(frames[i]) == faultAddress) {
                first = i;
                faultListed = true;
                break;
            }
        }
    }
    out.Text("Call Stack:\n");
    int written = 0;
    // The unwinder may not reach the faulting address, for instance after a jump to a bad address.
    // It is then written by itself ahead of the frames, and counts towards maxFrames: with a limit
    // of 10, nine frames can follow.
    if (faultAddress && !faultListed && written < maxFrames) {
        WriteFrame(out, fd, reinterpret_cast<void*>(faultAddress));
        written++;
    }
    for (int i = first; i < count && written < maxFrames; i++, written++)
        WriteFrame(out, fd, frames[i]);
}

}  // namespace

void WriteCrashReportText(int fd, const CrashInfo* crash, int maxFrames)
{
    CSafeWriter out(fd);
    WriteSystem(out);
    WriteProcess(out);
    // Without a crash the address stays 0, which also makes WriteCallStack start right after the
    // writer's own frames.
    uintptr_t faultAddress = crash ? FaultAddress(*crash) : 0;
    if (crash)
        WriteFault(out, *crash, faultAddress);
    WriteCallStack(out, fd, faultAddress, maxFrames);
    out.Flush();
}
