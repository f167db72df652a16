/*
 * Looks in a message's text for the header block of a quoted earlier message and compares that
 * block with the new one. CheckOriginalMessage finds the block and returns a pointer into the
 * caller's text, which therefore has to stay alive while the pointer is used. That pointer can
 * serve as the chain of the other two checks, which set the quoted date and subject against those
 * of the email; given null, they record nothing. No state is kept between calls.
 */
#include "spam/checks/reply_chain_checks.h"

#include "foundation/time/date_parse.h"
#include "message/email.h"
#include "spam/spam_context.h"

#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The header block of a quoted message in one language (Windows-1252).
struct ChainMarkers {
    const char* marker;
    const char* labels[4];  // To, From, Sent, Subject
};

constexpr ChainMarkers kChainMarkers[] = {
    {"Original Message", {"To: ", "From: ", "Sent: ", "Subject: "}},
    {"Urspr\xfcngliche Nachricht", {"An: ", "Von: ", "Gesendet: ", "Betreff: "}},
    {"Message d'origine", {"\xc0: ", "De: ", "Date: ", "Objet: "}},
    {"Message d'origine", {"\xc0 :", "De :", "Envoy\xe9 :", "Objet :"}},
    {"Ursprungligt meddelande", {"Till:", "Fr\xe5n:", "Datum:", "\xc4mne:"}},
    {"Opprinnelig melding", {"Til:", "Fra:", "Dato:", "Emne:"}},
    {"Oprindelig melding", {"Til:", "Fra:", "Sendt:", "Emne:"}},
    {"Messaggio originale", {"A:", "Da:", "Data:", "Oggetto:"}},
};

// A chain date counts as fresh when it lies after the message date less
// this many seconds.
constexpr int64_t kFreshChainSeconds = 432000;

constexpr const char kChainSkipped[] = "(){}[]<> \r\n\t";

const char* SkipChainChars(const char* text)
{
    // strchr also finds the terminating zero, so without the first test the loop would run past
    // the end of the text.
    while (*text && std::strchr(kChainSkipped, *text))
        ++text;
    return text;
}

}  // namespace

const char* CheckOriginalMessage(SpamHitRecord& hit, int32_t action, const char* text, CSpamContext& context)
{
    if (!text)
        return nullptr;
    // The two French forms share a marker; when labels of the first are missing, the loop goes on
    // to the second.
    for (const ChainMarkers& markers : kChainMarkers) {
        const char* chain = std::strstr(text, markers.marker);
        if (!chain)
            continue;
        bool labelled = true;
        // Each label is looked for from the marker on, so their order does not matter.
        for (const char* label : markers.labels)
            labelled = labelled && std::strstr(chain, label) != nullptr;
        if (labelled) {
            context.AddHit(hit, action, "xtwgxoriginalmessage", nullptr, nullptr);
            return chain;
        }
    }
    return nullptr;
}

void CheckChainFresh(SpamHitRecord& hit, int32_t action, CEmail& email, const char* chain, CSpamContext& context)
{
    const char* sent = chain ? std::strstr(chain, "Sent: ") : nullptr;
    if (!sent)
        return;
    sent += 6;
    const char* end = std::strchr(sent, '\n');
    const std::string line(sent, end ? static_cast<size_t>(end - sent) : std::strlen(sent));
    const int64_t chainDate = ParseDateString(line.c_str());
    const int64_t messageDate = email.GetDate(false);
    // With the message at 1000000 the chain date has to be above 568000. A chain date later than
    // the message's own passes too.
    if (chainDate > 0 && messageDate > 0 && chainDate > messageDate - kFreshChainSeconds)
        context.AddHit(hit, action, "xtwgxchainfresh", nullptr, nullptr);
}

void CheckSubjectInChain(SpamHitRecord& hit, int32_t action, CEmail& email, const char* chain,
                         CSpamContext& context)
{
    const char* quoted = chain ? std::strstr(chain, "Subject: ") : nullptr;
    const char* subject = email.subjectField.GetText(nullptr);
    if (!quoted || !subject)
        return;
    subject = SkipChainChars(subject);
    for (const char* prefix : {"Re:", "FW:", "Fwd:", "AW:"}) {
        const size_t length = std::strlen(prefix);
        if (strncasecmp(subject, prefix, length) == 0)
            subject += length;
    }
    subject = SkipChainChars(subject);
    quoted = SkipChainChars(quoted + 9);
    const size_t length = std::strlen(subject);
    // Only the subject's length is compared, because quoted runs on to the end of the whole text.
    // A length of 0 would make the comparison report equality for any text.
    if (length > 0 && strncasecmp(quoted, subject, length) == 0)
        context.AddHit(hit, action, "xtwgxsubjectinemail", nullptr, nullptr);
}
