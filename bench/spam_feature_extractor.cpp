// A category's training analysis (CSpamCategory::AddEmail: the feature
// extractor with every check in weight mode) beside bogolexer (bogofilter's
// tokeniser) on the same 1,000 generated messages (plain, HTML with links
// and tables, replies with a quoted chain, attachments). Both sides do the
// same work on the same bytes: each reads the messages from one mbox file,
// splits it and tokenises every message (quarn in this process through its
// mbox reader, bogolexer in a process of its own). Rounds interleaved; the
// counters are messages per second and quarn's rate over bogolexer's. Goal:
// at least 0.5.
#include "archive/readers/mbox_source.h"
#include "message/email.h"
#include "message/word_table.h"
#include "spam/learning/spam_category.h"
#include "tests/support/run_tool.h"

#include "bench_folder.h"
#include "interleaved_rounds.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kExtractedMessages = 1000;
constexpr int kWordsPerMessage = 160;

const std::vector<std::string>& ExtractorWords()
{
    static const std::vector<std::string> words = {
        "meeting", "agenda", "report", "invoice", "project", "schedule", "review", "budget", "cheap", "pills",
        "offer", "discount", "credit", "winner", "about", "after", "again", "before", "between", "during",
        "every", "general", "information", "little", "number", "people", "place", "thanks", "question", "please",
        "attached", "message", "website", "company", "strong", "market", "figures", "quarterly"};
    return words;
}

std::string ExtractorText(std::mt19937& random, bool html)
{
    const std::vector<std::string>& words = ExtractorWords();
    std::string text;
    for (int i = 0; i < kWordsPerMessage; ++i) {
        text += words[random() % words.size()];
        if (html && i % 40 == 20)
            text += " <a href=\"http://www" + std::to_string(random() % 50) + ".example.com/p?id=" +
                    std::to_string(random() % 1000) + "\">here</a>";
        text += (i % 12 == 11) ? (html ? ".<br>\r\n" : ".\r\n") : " ";
    }
    return text;
}

// One of four kinds of message by number: plain, HTML alternative with a
// table, a reply quoting its chain, a plain text with a document attached.
std::string ExtractorMessage(std::mt19937& random, int number)
{
    std::string head = "From: Sender " + std::to_string(number % 89) + " <sender" + std::to_string(number % 97) +
                       "@example.org>\r\nTo: user@example.com\r\nSubject: " +
                       ExtractorWords()[random() % ExtractorWords().size()] + " " + std::to_string(number) +
                       "\r\nDate: Thu, 17 Dec 2026 10:00:00 +0000\r\nMessage-ID: <m" + std::to_string(number) +
                       "@example.org>\r\nMIME-Version: 1.0\r\n";
    switch (number % 4) {
    case 0:
        return head + "Content-Type: text/plain\r\n\r\n" + ExtractorText(random, false) + "\r\n";
    case 1:
        return head + "Content-Type: multipart/alternative; boundary=\"b" + std::to_string(number) +
               "\"\r\n\r\n--b" + std::to_string(number) + "\r\nContent-Type: text/plain\r\n\r\n" +
               ExtractorText(random, false) + "\r\n--b" + std::to_string(number) +
               "\r\nContent-Type: text/html\r\n\r\n<html><head></head><body><table><tr><td rowspan=2>a</td>"
               "<td>b</td></tr><tr><td>c</td></tr></table>" +
               ExtractorText(random, true) + "</body></html>\r\n--b" + std::to_string(number) + "--\r\n";
    case 2:
        return head + "Content-Type: text/plain\r\n\r\n" + ExtractorText(random, false) +
               "\r\n-----Original Message-----\r\nFrom: Bob\r\nSent: Tue, 15 Dec 2026 09:00:00 +0000\r\nTo: "
               "Ann\r\nSubject: earlier\r\n\r\n" +
               ExtractorText(random, false) + "\r\n";
    default:
        return head + "Content-Type: multipart/mixed; boundary=\"m" + std::to_string(number) + "\"\r\n\r\n--m" +
               std::to_string(number) + "\r\nContent-Type: text/plain\r\n\r\n" + ExtractorText(random, false) +
               "\r\n--m" + std::to_string(number) +
               "\r\nContent-Type: application/msword; name=\"report.doc\"\r\nContent-Disposition: attachment; "
               "filename=\"report.doc\"\r\nContent-Transfer-Encoding: base64\r\n\r\nUXVhcnRlcmx5IHJlcG9ydA==\r\n--m" +
               std::to_string(number) + "--\r\n";
    }
}

// The messages as one mbox file.
struct ExtractorMail {
    BenchFolder folder{std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path()};
    std::string mbox = folder.path + "all.mbox";

    ExtractorMail()
    {
        std::mt19937 random(95);
        std::ofstream all(mbox, std::ios::binary);
        for (int i = 0; i < kExtractedMessages; ++i)
            all << "From sender@example.org Thu Dec 17 10:00:00 2026\n" << ExtractorMessage(random, i) << "\n";
    }
};

// Reads every message of the mbox file and has a category without a blocker
// analyse it as it would for training; the number of messages read and
// (through words) of their message words.
int ExtractMbox(const std::string& mbox, int64_t& words)
{
    CMboxSource source("Spam", mbox);
    CSpamCategory category(nullptr, (mbox + ".twml").c_str());
    CWordTable content(1000);
    CWordTable table(1000);
    int messages = 0;
    words = 0;
    for (std::unique_ptr<CEmail> email = source.FirstMessage(nullptr); email; email = source.NextMessage(nullptr)) {
        content.Clear();
        table.Clear();
        category.AddEmail(*email, &table, &content);
        words += table.entryCount;
        ++messages;
    }
    return messages;
}

void BM_ExtractVsBogolexer(benchmark::State& state)
{
    ExtractorMail mail;
    const std::vector<std::string> bogolexer = {"bogolexer", "-q", "-C", "-I", mail.mbox};
    int64_t words = 0;
    const char* const failure[2] = {"quarn did not read every message or gave no words", "bogolexer failed"};
    InterleaveRounds(state, "bogolexer", kExtractedMessages, failure, [&](int side) {
        return TimedRound([&] {
            if (side == 0)
                return ExtractMbox(mail.mbox, words) == kExtractedMessages && words > 0;
            return RunTool(bogolexer, 600000).exitCode == 0;
        });
    });
    state.counters["words_per_message"] = static_cast<double>(words) / kExtractedMessages;
}

}  // namespace

BENCHMARK(BM_ExtractVsBogolexer)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
