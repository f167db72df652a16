/*
 * Feeds stored messages to the verifier in random-sized blocks and prints each outcome.
 * VerifyDKIMFolder runs one verifier over the whole store, relying on VerifyEmailDKIM to start
 * every message with Init, and reads the details and domain before the next message replaces them.
 * Waiting is handled by sleeping, so the calling thread is held until each verdict is there.
 */
#include "smtp/dkim_verify_tool.h"

#include "host/command_args.h"
#include "message/email.h"
#include "smtp/dkim_result.h"
#include "smtp/dkim_verify.h"
#include "storage/email_store.h"
#include "smtp/smtp_result.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

namespace {

constexpr int32_t kSmallestBlock = 10;
constexpr int32_t kLargestBlock = 6153;

void Pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

int VerifyEmailDKIM(CDKIMVerify& verifier, CEmail& email)
{
    static thread_local std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<int32_t> blockSize(kSmallestBlock, kLargestBlock);
    verifier.Init();
    email.ResetRead();
    for (std::unique_ptr<CStr> chunk = email.ReadChunk(); chunk; chunk = email.ReadChunk()) {
        for (int32_t at = 0; at < chunk->length;) {
            // The last piece of a chunk may fall below the smallest block: with 4 bytes left, any
            // draw gives 4.
            const int32_t length = std::min(blockSize(random), chunk->length - at);
            // Only waiting matters here; an error sticks in the verifier and comes back from
            // Finish.
            if (verifier.Process(length, chunk->data + at) == kDKIMWaiting)
                Pause(10);
            at += length;
        }
    }
    email.ResetRead();
    int code;
    while ((code = verifier.Finish()) == kDKIMWaiting)
        Pause(5);
    return code;
}

int VerifyDKIMFolder(const char* folder, std::FILE* out)
{
    std::error_code error;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    if (!folder || !std::filesystem::is_directory(folder, error))
        return kSmtpFailed;
    CEmailStore store;
    store.Open("In Store", folder, false, -1);
    CDKIMVerify verifier;
    for (std::unique_ptr<CEmail> email = store.GetFirst(); email; email = store.GetNext()) {
        const int code = VerifyEmailDKIM(verifier, *email);
        CStr details;
        verifier.GetDetails(details);
        std::fprintf(out, "%s: %d %s [%s] %s\n", email->GetName(), code, DKIMResultText(code),
                     verifier.domain.data ? verifier.domain.data : "", details.data ? details.data : "");
    }
    return 0;
}

int RunDKIMVerifyTool(CMailServerApp&, const CSZList* arguments)
{
    const char* folder = ArgumentAt(arguments, 2);
    if (!folder) {
        std::fprintf(stderr, "usage: -testdkim <folder of message files>\n");
        return 1;
    }
    if (VerifyDKIMFolder(folder, stdout) != 0) {
        std::fprintf(stderr, "-testdkim: %s is not a folder\n", folder);
        return 1;
    }
    // Failed signatures do not change the exit status: they show only in the printed lines.
    return 0;
}
