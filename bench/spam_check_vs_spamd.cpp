// The spam blocker's whole per-message check (its ready question and the
// check) beside spamd (spamc started for each message) and beside rspamd
// (an HTTP /checkv2 request for each message) on the same 1,000 generated
// messages: plain, HTML with links and tables, promotions, replies and
// attachments (PDF among them), 2 to 200 KB.
// quarn's check runs with the shipped settings and the linked pages already
// in the page downloader's disk cache, so nothing goes to the network; the
// peers run on loopback without network tests (bench/spam_check_vs_spamd.sh
// starts them and passes their ports in QUARN_SPAMD_PORT and
// QUARN_RSPAMD_PORT). Each side checks every message once, in ten batches of
// 100 taken in turn; the counters are messages per second, quarn's rate
// over the peer's and each side's 99th percentile per message.
//
// With QUARN_SPAM_CORPUS naming a folder of "ham" and "spam" message files,
// BM_CorpusVerdicts gives the shares of ham passed and of spam caught by the
// check (bench/spam_accuracy.sh): with the settings text QUARN_SPAM_SETTINGS
// (after the [SpamBlocker] line), the agent files of the folder
// QUARN_SPAM_AGENTS in the working folder's patternmatch/, and the training
// folders of QUARN_SPAM_TRAINING ("Spam", "NonSpam") as its
// patternmatch/training/. With QUARN_SPAM_AGENTS_OUT the agent files the
// matcher was built with are copied there (scripts/make-spam-agents).
// BM_HeuristicShares gives, for each heuristic alone at Mark, the shares of
// ham and of spam it marks.
#include "bench/bench_descriptor.h"
#include "bench/bench_email.h"
#include "bench/bench_folder.h"
#include "bench/interleaved_rounds.h"
#include "core/config/config.h"
#include "core/xml/xml_document.h"
#include "message/store_email.h"
#include "spam/learning/honeypot_hive.h"
#include "spam/learning/ngram_matcher_pair.h"
#include "spam/learning/pattern_matcher.h"
#include "spam/spam_blocker.h"
#include "spam/settings/spam_blocker_settings.h"
#include "spam/network/spam_url_downloader.h"
#include "tests/support/foundation/base64_text.h"
#include "tests/support/net/loopback_http.h"
#include "tests/support/one_page_pdf.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kCheckedMessages = 1000;
constexpr int kBatches = 10;
constexpr int kBatchSize = kCheckedMessages / kBatches;
constexpr size_t kSmallest = 2 * 1024;
constexpr size_t kLargest = 200 * 1024;
constexpr int kShopHosts = 40;
// Messages each peer checks before the rounds, so that its first answers'
// start-up costs are not counted.
constexpr int kPeerWarmUp = 5;

const std::vector<std::string>& CheckWords()
{
    static const std::vector<std::string> words = {
        "meeting", "agenda", "report", "invoice", "project", "schedule", "review", "budget", "minutes", "team",
        "offer", "discount", "credit", "winner", "free", "cheap", "pills", "limited", "guaranteed", "click",
        "about", "after", "again", "before", "between", "during", "every", "general", "information", "little",
        "number", "people", "place", "thanks", "question", "please", "attached", "message", "website", "company",
        "strong", "market", "figures", "quarterly", "customer", "delivery", "account", "password", "order", "today"};
    return words;
}

std::string ShopHost(int number)
{
    return "www.shop" + std::to_string(number) + ".test";
}

// Words in sentences up to about size bytes; with html, a link to a shop
// every 40 words and line breaks as <br>.
std::string CheckText(std::mt19937& random, size_t size, bool html)
{
    const std::vector<std::string>& words = CheckWords();
    std::string text;
    for (int i = 0; text.size() < size; ++i) {
        text += words[random() % words.size()];
        if (html && i % 40 == 20)
            text += " <a href=\"http://" + ShopHost(static_cast<int>(random() % kShopHosts)) + "/\">here</a>";
        text += (i % 12 == 11) ? (html ? ".<br>\r\n" : ".\r\n") : " ";
    }
    return text;
}

// count bytes of random data after start, in base64 lines.
std::string RandomBase64(std::mt19937& random, size_t count, std::string start)
{
    while (start.size() < count)
        start += static_cast<char>(random() & 0xff);
    return Base64Of(start);
}

// An attachment part (its headers and base64 body) of about size bytes:
// a PDF with a line of text, a PNG-headed image or a binary document.
std::string AttachmentPart(std::mt19937& random, int number, size_t size)
{
    switch (number % 3) {
    case 0:
        return "Content-Type: application/pdf; name=\"figures.pdf\"\r\nContent-Disposition: attachment; "
               "filename=\"figures.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               Base64Of(OnePagePdf("Quarterly figures and the delivery schedule " + std::to_string(number)));
    case 1:
        return "Content-Type: image/png; name=\"photo.png\"\r\nContent-Disposition: attachment; "
               "filename=\"photo.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               RandomBase64(random, size * 3 / 4, std::string("\x89PNG\r\n\x1a\n", 8));
    default:
        return "Content-Type: application/msword; name=\"report.doc\"\r\nContent-Disposition: attachment; "
               "filename=\"report.doc\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               RandomBase64(random, size * 3 / 4, std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8));
    }
}

// Message number of five kinds (plain, HTML alternative with a table,
// an HTML promotion with images, a reply quoting its chain, a text with an
// attachment), its size drawn between kSmallest and kLargest with small
// messages the most common.
std::string CheckedMessage(std::mt19937& random, int number)
{
    const double share = std::uniform_real_distribution<double>(0, 1)(random);
    const size_t size = static_cast<size_t>(kSmallest * std::pow(double(kLargest) / kSmallest, share));
    const std::string id = std::to_string(number);
    const std::string boundary = "b" + id + "x" + std::to_string(random());
    std::string head = "Received: from mail" + std::to_string(number % 37) + ".example.org (mail" +
                       std::to_string(number % 37) + ".example.org [198.51.100." + std::to_string(number % 200 + 1) +
                       "])\r\n\tby mx.example.org with ESMTP id " + id + "; Thu, 17 Dec 2026 10:00:00 +0000\r\n" +
                       "From: Sender " + std::to_string(number % 89) + " <sender" + std::to_string(number % 97) +
                       "@example.org>\r\nTo: rcpt@example.org\r\nSubject: " +
                       CheckWords()[random() % CheckWords().size()] + " " +
                       CheckWords()[random() % CheckWords().size()] + " " + id +
                       "\r\nDate: Thu, 17 Dec 2026 10:00:00 +0000\r\nMessage-ID: <c" + id +
                       "@example.org>\r\nMIME-Version: 1.0\r\n";
    const size_t body = size > head.size() + 400 ? size - head.size() - 400 : 200;
    switch (number % 5) {
    case 0:
        return head + "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + CheckText(random, body, false);
    case 1:
        return head + "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary +
               "\r\nContent-Type: text/plain\r\n\r\n" + CheckText(random, body / 2, false) + "\r\n--" + boundary +
               "\r\nContent-Type: text/html\r\n\r\n<html><head></head><body><table><tr><td rowspan=2>a</td>"
               "<td>b</td></tr><tr><td>c</td></tr></table>" +
               CheckText(random, body / 2, true) + "</body></html>\r\n--" + boundary + "--\r\n";
    case 2:
        return head + "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p><font color=\"#ff0000\" "
                      "size=\"5\">Limited offer</font></p><img src=\"http://" +
               ShopHost(number % kShopHosts) + "/banner.gif\" width=\"600\" height=\"300\">" +
               CheckText(random, body, true) + "<p><a href=\"http://" + ShopHost(number % kShopHosts) +
               "/\">Unsubscribe</a></p></body></html>\r\n";
    case 3:
        return head + "In-Reply-To: <r" + id + "@example.org>\r\nContent-Type: text/plain\r\n\r\n" +
               CheckText(random, body / 2, false) +
               "\r\n-----Original Message-----\r\nFrom: Bob\r\nSent: Tue, 15 Dec 2026 09:00:00 +0000\r\nTo: "
               "Ann\r\nSubject: earlier\r\n\r\n" +
               CheckText(random, body / 2, false);
    default:
        return head + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary +
               "\r\nContent-Type: text/plain\r\n\r\n" + CheckText(random, std::min<size_t>(body / 4, 4096), false) +
               "\r\n--" + boundary + "\r\n" + AttachmentPart(random, number / 5, body * 3 / 4) + "--" + boundary +
               "--\r\n";
    }
}

// The message's lines ended by CR LF, as the SMTP server stores them.
std::string WithCRLF(const std::string& text)
{
    std::string lines;
    lines.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            lines += '\r';
        lines += text[i];
    }
    return lines;
}

// The 99th percentile of seconds, in milliseconds.
double P99Milliseconds(std::vector<double> seconds)
{
    if (seconds.empty())
        return 0;
    const size_t at = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(seconds.size()))) - 1;
    std::nth_element(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(at), seconds.end());
    return seconds[at] * 1000;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The spam blocker as quarn makes it, configured with the shipped settings
// and extra (settings text after the [SpamBlocker] line), in a working folder
// of its own, checking one message at a time as SMTP mail from a public
// address to a local recipient.
class CheckingBlocker {
public:
    // prepare, when given, fills the working folder before the blocker is
    // configured.
    explicit CheckingBlocker(const std::string& extra, const std::function<void()>& prepare = {})
    {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path);
        if (prepare)
            prepare();
        if (!LoadBenchDescriptor(descriptor))
            return;
        config.LoadText(("[SMTPServer]\nDomains=example.org\n[SpamBlocker]\nMainSwitch=1\n" + extra).c_str());
        SpamBlockerMakers makers;
        makers.hive = MakeHoneypotHive;
        makers.senderMatchers = MakeSenderNGramMatcher;
        makers.contentMatchers = MakeBoundaryNGramMatcher;
        makers.patternMatcher = MakeSpamPatternMatcher;
        makers.urlDownloader = MakeSpamURLDownloader;
        blocker = std::make_unique<CSpamBlocker>(nullptr, nullptr, makers);
        blocker->ConfigureWithMainSwitch(&config, descriptor.root);
    }
    ~CheckingBlocker()
    {
        blocker.reset();
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
    }
    CheckingBlocker(const CheckingBlocker&) = delete;
    CheckingBlocker& operator=(const CheckingBlocker&) = delete;

    bool Ready() const { return blocker != nullptr; }
    CSpamBlocker& Blocker() { return *blocker; }
    int64_t NotReady() const { return notReady; }

    // Asks the blocker whether raw (named by number) is ready, as the
    // processor does before it hands a message on, and checks it; seconds
    // gets the time of both (the message is made in memory before them).
    // Whether the verdict found spam: the message was filed, deleted,
    // blocked or marked. A message the blocker would hold back (its links'
    // lookups or pages not at hand) is counted in notReady.
    // sender, when given, is the envelope sender.
    bool Check(const std::string& raw, int number, double* seconds = nullptr, const std::string& sender = "")
    {
        lastScore = -1;
        lastReason.clear();
        std::unique_ptr<CStoreEmail> email = BenchEmail(raw, "check" + std::to_string(number));
        if (!sender.empty())
            email->SetSender(sender.c_str());
        email->SetMeta("src", "smtp");
        static const char kClient[] = "198.51.100.9";
        email->clientIP.Set(static_cast<int32_t>(std::strlen(kClient)), kClient);
        const auto start = std::chrono::steady_clock::now();
        if (!blocker->ReadyForEmail(email.get()))
            ++notReady;
        const std::unique_ptr<CEmail> passed = blocker->CheckEmail(nullptr, std::move(email));
        if (seconds)
            *seconds = SecondsSince(start);
        const CSpamContext& verdict = blocker->GetCheckParts().context;
        const char* match = passed ? passed->metaValues.Get("match") : nullptr;
        if (match && *match >= '0' && *match <= '9')
            lastScore = std::atoi(match);
        CStr reason;
        verdict.GetReasonText(reason);
        lastReason = reason.data ? reason.data : "";
        std::replace_if(lastReason.begin(), lastReason.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; },
                        ' ');
        return !passed || (!verdict.IsAllowed() && (verdict.IsMarked() || verdict.IsRejected()));
    }

    // The pattern-match score of the last check (-1 when it classified
    // nothing or the message was not handed back) and its verdict's reason
    // on one line (line breaks and tabs as blanks).
    int LastScore() const { return lastScore; }
    const std::string& LastReason() const { return lastReason; }

private:
    BenchFolder folder{std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path()};
    std::filesystem::path previous;
    CXMLDocument descriptor;
    CConfig config;
    std::unique_ptr<CSpamBlocker> blocker;
    int64_t notReady = 0;
    int lastScore = -1;
    std::string lastReason;
};

// The generated messages, in memory and as files for the peers.
struct CheckedMail {
    BenchFolder folder{std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path()};
    std::vector<std::string> messages;
    std::vector<std::string> files;

    CheckedMail()
    {
        std::mt19937 random(98);
        for (int i = 0; i < kCheckedMessages; ++i) {
            messages.push_back(CheckedMessage(random, i));
            files.push_back(folder.path + "m" + std::to_string(i) + ".eml");
            std::ofstream(files.back(), std::ios::binary) << messages.back();
        }
    }
};

// The spellings a link checker may ask for a shop's front page.
std::vector<std::string> ShopPageSpellings(int number)
{
    const std::string host = ShopHost(number);
    return {"http://" + host + "/", "http://" + host, host + "/", host, "https://" + host + "/", "https://" + host};
}

// Writes every shop's front page into the downloader's disk cache under
// each spelling; false without a downloader.
bool CacheShopPages(CSpamBlocker& blocker)
{
    CSpamURLDownloader* downloader = blocker.GetCheckParts().features.URLDownloader();
    if (!downloader)
        return false;
    std::filesystem::create_directories(downloader->folder);
    for (int shop = 0; shop < kShopHosts; ++shop)
        for (const std::string& url : ShopPageSpellings(shop))
            std::ofstream(downloader->GetCacheFileName(url), std::ios::binary)
                << "<html><head><title>Shop " << shop << "</title></head><body><h1>Welcome to shop " << shop
                << "</h1><p>Cheap watches, discount pills and free credit today.</p></body></html>";
    return true;
}

// Cache entries the checks made for pages that were not cached beforehand
// (fetches that would have gone to the network).
int64_t UncachedPages(CSpamBlocker& blocker)
{
    CSpamURLDownloader& downloader = *blocker.GetCheckParts().features.URLDownloader();
    const size_t before = downloader.EntryCount();
    size_t spellings = 0;
    for (int shop = 0; shop < kShopHosts; ++shop)
        for (const std::string& url : ShopPageSpellings(shop)) {
            const std::string* content = nullptr;
            downloader.Fetch(url, content);
            ++spellings;
        }
    const size_t alreadyAsked = spellings - (downloader.EntryCount() - before);
    return static_cast<int64_t>(before - alreadyAsked);
}

// Runs program with arguments, its standard input read from input and its
// output discarded; its exit code, -1 when it could not run or was ended by
// a signal.
int RunWithInput(const std::vector<std::string>& argv, const std::string& input)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    const int started = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (started != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// spamd's verdict on the message file through spamc (-c: exit 1 for spam,
// 0 for ham; -x: an error is no verdict).
std::optional<bool> SpamdVerdict(const std::string& port, const std::string& file)
{
    const int code = RunWithInput({"spamc", "-d", "127.0.0.1", "-p", port, "-c", "-x"}, file);
    if (code != 0 && code != 1)
        return std::nullopt;
    return code == 1;
}

// rspamd's verdict on the message through /checkv2: an action other than
// "no action" and "greylist".
std::optional<bool> RspamdVerdict(int port, const std::string& message)
{
    const HttpAnswer answer = HttpExchange(port, "POST /checkv2 HTTP/1.1\r\n", &message);
    if (answer.status != 200 || answer.body.find("\"action\"") == std::string::npos)
        return std::nullopt;
    return answer.body.find("\"action\":\"no action\"") == std::string::npos &&
           answer.body.find("\"action\":\"greylist\"") == std::string::npos;
}

// A peer's verdict on message i of mail.
using PeerCheck = std::function<std::optional<bool>(const CheckedMail& mail, int i)>;

// quarn's check beside the peer, batch by batch in turn: messages per
// second, the ratio, each side's 99th percentile and the share each found
// spam.
void CheckBesidePeer(benchmark::State& state, const std::string& peer, const PeerCheck& check)
{
    const CheckedMail mail;
    CheckingBlocker quarn("SpamURLDownload=1\n");
    if (!quarn.Ready() || !CacheShopPages(quarn.Blocker())) {
        state.SkipWithError("the blocker cannot be configured with its page downloader");
        return;
    }
    for (int i = 0; i < kCheckedMessages; ++i)
        quarn.Check(mail.messages[i], i);
    for (int i = 0; i < kPeerWarmUp; ++i)
        if (!check(mail, i)) {
            state.SkipWithError((peer + " gave no verdict").c_str());
            return;
        }
    std::vector<double> taken[2];
    int64_t spam[2] = {0, 0};
    int batch[2] = {0, 0};
    const char* const failures[2] = {"quarn's round failed", "the peer gave no verdict"};
    const bool done = InterleaveRounds(state, peer, kBatchSize, failures, [&](int side) -> std::optional<double> {
        const int first = (batch[side]++ % kBatches) * kBatchSize;
        double seconds = 0;
        for (int i = first; i < first + kBatchSize; ++i) {
            double one = 0;
            if (side == 0) {
                spam[0] += quarn.Check(mail.messages[i], i, &one) ? 1 : 0;
            } else {
                const auto start = std::chrono::steady_clock::now();
                const std::optional<bool> verdict = check(mail, i);
                one = SecondsSince(start);
                if (!verdict)
                    return std::nullopt;
                spam[1] += *verdict ? 1 : 0;
            }
            taken[side].push_back(one);
            seconds += one;
        }
        return seconds;
    });
    if (!done)
        return;
    state.counters["quarn_p99_ms"] = P99Milliseconds(taken[0]);
    state.counters[peer + "_p99_ms"] = P99Milliseconds(taken[1]);
    state.counters["quarn_spam_share"] = static_cast<double>(spam[0]) / static_cast<double>(taken[0].size());
    state.counters[peer + "_spam_share"] = static_cast<double>(spam[1]) / static_cast<double>(taken[1].size());
    state.counters["pages_uncached"] = static_cast<double>(UncachedPages(quarn.Blocker()));
    state.counters["not_ready"] = static_cast<double>(quarn.NotReady());
}

void BM_CheckBesideSpamd(benchmark::State& state)
{
    const char* port = getenv("QUARN_SPAMD_PORT");
    if (!port || !*port) {
        state.SkipWithError("QUARN_SPAMD_PORT is not set (bench/spam_check_vs_spamd.sh starts spamd)");
        return;
    }
    CheckBesidePeer(state, "spamd",
                    [&](const CheckedMail& mail, int i) { return SpamdVerdict(port, mail.files[i]); });
}

void BM_CheckBesideRspamd(benchmark::State& state)
{
    const char* port = getenv("QUARN_RSPAMD_PORT");
    if (!port || !*port) {
        state.SkipWithError("QUARN_RSPAMD_PORT is not set (bench/spam_check_vs_spamd.sh starts rspamd)");
        return;
    }
    const int number = atoi(port);
    CheckBesidePeer(state, "rspamd",
                    [&](const CheckedMail& mail, int i) { return RspamdVerdict(number, mail.messages[i]); });
}

// The message of a file as a mail server takes it: an mbox's "From " line
// before it is no part of it.
std::string WithoutMboxLine(std::string text)
{
    if (text.starts_with("From ")) {
        const size_t next = text.find('\n');
        text.erase(0, next == std::string::npos ? text.size() : next + 1);
    }
    return text;
}

// The envelope sender a message was delivered with: the address of its
// Return-Path header; empty when it has none.
std::string ReturnPath(const std::string& raw)
{
    const size_t headerEnd = std::min(raw.find("\r\n\r\n"), raw.size());
    for (size_t at = 0; at < headerEnd;) {
        const size_t lineEnd = std::min(raw.find("\r\n", at), headerEnd);
        if (raw.compare(at, 12, "Return-Path:") == 0) {
            const size_t open = raw.find('<', at);
            const size_t close = open < lineEnd ? raw.find('>', open) : std::string::npos;
            return close < lineEnd ? raw.substr(open + 1, close - open - 1) : "";
        }
        at = lineEnd + 2;
    }
    return "";
}

// A message file of a corpus: its name and its text as the server takes it.
struct CorpusMessage {
    std::string name;
    std::string text;
};

// The files of folder, in name order, each read whole; none when the folder
// does not exist.
std::vector<CorpusMessage> FolderMessages(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> names;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(folder, missing))
        if (entry.is_regular_file())
            names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    std::vector<CorpusMessage> messages;
    for (const std::filesystem::path& name : names) {
        std::ifstream file(name, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        messages.push_back({name.filename().string(), WithCRLF(WithoutMboxLine(text.str()))});
    }
    return messages;
}

const char* Environment(const char* name)
{
    const char* value = getenv(name);
    return value && *value ? value : nullptr;
}

// Copies the agent files of QUARN_SPAM_AGENTS into the working folder's
// patternmatch/ and the training folders of QUARN_SPAM_TRAINING into its
// patternmatch/training/.
void PlaceAgentsAndTraining()
{
    namespace fs = std::filesystem;
    fs::create_directories("patternmatch/training");
    if (const char* agents = Environment("QUARN_SPAM_AGENTS"))
        for (const auto& entry : fs::directory_iterator(agents))
            if (entry.path().extension() == ".twml")
                fs::copy_file(entry.path(), fs::path("patternmatch") / entry.path().filename());
    if (const char* training = Environment("QUARN_SPAM_TRAINING"))
        fs::copy(training, "patternmatch/training", fs::copy_options::recursive);
}

// What the blocker did with a corpus: the ham and the hard ham it passed
// and the spam it caught.
struct CorpusCounts {
    int64_t hamPassed = 0;
    int64_t hardHamPassed = 0;
    int64_t spamCaught = 0;
};

// The corpus of QUARN_SPAM_CORPUS: its "ham", "spam" and, when the folder
// exists, "hardham" (legitimate mail that looks like spam, kept apart).
struct Corpus {
    std::vector<CorpusMessage> ham;
    std::vector<CorpusMessage> hardHam;
    std::vector<CorpusMessage> spam;

    bool Read(benchmark::State& state)
    {
        const char* corpus = Environment("QUARN_SPAM_CORPUS");
        if (!corpus) {
            state.SkipWithError("QUARN_SPAM_CORPUS is not set (bench/spam_accuracy.sh unpacks a corpus)");
            return false;
        }
        ham = FolderMessages(std::filesystem::path(corpus) / "ham");
        hardHam = FolderMessages(std::filesystem::path(corpus) / "hardham");
        spam = FolderMessages(std::filesystem::path(corpus) / "spam");
        if (ham.empty() || spam.empty()) {
            state.SkipWithError("the corpus lacks ham or spam");
            return false;
        }
        return true;
    }

    // Checks every message; with scores, writes a line for each: its kind
    // ("ham", "hardham", "spam"), its file name, the pattern-match score (-1
    // without one), 1 when caught and 0 when passed, and the verdict's reason,
    // separated by tabs.
    CorpusCounts Verdicts(CheckingBlocker& quarn, std::ostream* scores = nullptr) const
    {
        CorpusCounts counts;
        int number = 0;
        const auto check = [&](const char* kind, const CorpusMessage& message) {
            const bool caught = quarn.Check(message.text, number++, nullptr, ReturnPath(message.text));
            if (scores)
                *scores << kind << '\t' << message.name << '\t' << quarn.LastScore() << '\t' << (caught ? 1 : 0)
                        << '\t' << quarn.LastReason() << '\n';
            return caught;
        };
        for (const CorpusMessage& message : ham)
            counts.hamPassed += check("ham", message) ? 0 : 1;
        for (const CorpusMessage& message : hardHam)
            counts.hardHamPassed += check("hardham", message) ? 0 : 1;
        for (const CorpusMessage& message : spam)
            counts.spamCaught += check("spam", message) ? 1 : 0;
        return counts;
    }
};

double Share(int64_t part, size_t whole)
{
    return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

void BM_CorpusVerdicts(benchmark::State& state)
{
    Corpus corpus;
    if (!corpus.Read(state))
        return;
    const char* settings = Environment("QUARN_SPAM_SETTINGS");
    CheckingBlocker quarn(settings ? settings : "", PlaceAgentsAndTraining);
    if (!quarn.Ready()) {
        state.SkipWithError("no blocker");
        return;
    }
    if (const char* out = Environment("QUARN_SPAM_AGENTS_OUT")) {
        std::filesystem::create_directories(out);
        for (const auto& entry : std::filesystem::directory_iterator("patternmatch"))
            if (entry.path().extension() == ".twml")
                std::filesystem::copy_file(entry.path(), std::filesystem::path(out) / entry.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);
    }
    std::optional<std::ofstream> scores;
    if (const char* out = Environment("QUARN_SPAM_SCORES_OUT"))
        scores.emplace(out, std::ios::binary);
    CorpusCounts counts;
    for (auto _ : state)
        counts = corpus.Verdicts(quarn, scores ? &*scores : nullptr);
    state.counters["ham"] = static_cast<double>(corpus.ham.size());
    state.counters["hard_ham"] = static_cast<double>(corpus.hardHam.size());
    state.counters["spam"] = static_cast<double>(corpus.spam.size());
    state.counters["ham_passed"] = Share(counts.hamPassed, corpus.ham.size());
    state.counters["hard_ham_passed"] = Share(counts.hardHamPassed, corpus.hardHam.size());
    state.counters["spam_caught"] = Share(counts.spamCaught, corpus.spam.size());
    state.counters["false_positives"] = static_cast<double>(
        static_cast<int64_t>(corpus.ham.size() + corpus.hardHam.size()) - counts.hamPassed - counts.hardHamPassed);
    state.counters["not_ready"] = static_cast<double>(quarn.NotReady());
}

// Each heuristic alone at Mark, the pattern matcher off: the counters
// "<key>_ham", "<key>_hardham" and "<key>_spam" are the shares of ham, of
// hard ham and of spam it marks.
void BM_HeuristicShares(benchmark::State& state)
{
    Corpus corpus;
    if (!corpus.Read(state))
        return;
    for (auto _ : state) {
        for (int heuristic = 0; heuristic < kHeuristicCount; ++heuristic) {
            std::string key = SpamHeuristicSettings::KeyText(heuristic);
            key.erase(0, key.find(':') + 1);
            CheckingBlocker quarn("PatternMatchEnable=0\n" + key + "=Mark\n");
            if (!quarn.Ready()) {
                state.SkipWithError("no blocker");
                return;
            }
            const CorpusCounts counts = corpus.Verdicts(quarn);
            state.counters[key + "_ham"] =
                Share(static_cast<int64_t>(corpus.ham.size()) - counts.hamPassed, corpus.ham.size());
            state.counters[key + "_hardham"] =
                Share(static_cast<int64_t>(corpus.hardHam.size()) - counts.hardHamPassed, corpus.hardHam.size());
            state.counters[key + "_spam"] = Share(counts.spamCaught, corpus.spam.size());
        }
    }
}

}  // namespace

BENCHMARK(BM_CheckBesideSpamd)->Iterations(kBatches)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckBesideRspamd)->Iterations(kBatches)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CorpusVerdicts)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeuristicShares)->Iterations(1)->Unit(benchmark::kMillisecond);
