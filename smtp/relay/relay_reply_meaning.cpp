#include "smtp/relay/relay_reply_meaning.h"

#include "smtp/smtp_reply.h"

namespace {

using M = RelayReplyMeaning;

struct MeaningRow {
    RelayAwaited awaited;
    // By class: 2xx, 3xx, 4xx, 5xx; then no reply (code 0), and a code of
    // any other class.
    M positive, intermediate, transient, permanent, none, other;
};

constexpr MeaningRow kMeanings[] = {
    {RelayAwaited::Greeting, M::Ok, M::Unexpected, M::Unexpected, M::Fail, M::Unexpected, M::Unexpected},
    {RelayAwaited::Helo, M::Ok, M::Unexpected, M::Unexpected, M::Fail, M::Unexpected, M::Unexpected},
    {RelayAwaited::StartTLS, M::Ok, M::GoOn, M::Unexpected, M::Fail, M::Unexpected, M::GoOn},
    {RelayAwaited::Auth, M::Ok, M::GoOn, M::Unexpected, M::Fail, M::Unexpected, M::Unexpected},
    {RelayAwaited::MailFrom, M::Ok, M::Unexpected, M::Unexpected, M::Fail, M::Unexpected, M::Unexpected},
    {RelayAwaited::RcptTo, M::Ok, M::Unexpected, M::Retry, M::Fail, M::Unexpected, M::Unexpected},
    // A refused DATA fails the destination, whatever the class.
    {RelayAwaited::DataRequest, M::Unexpected, M::Ok, M::Fail, M::Fail, M::Unexpected, M::Unexpected},
    {RelayAwaited::DataEnd, M::Ok, M::Unexpected, M::Retry, M::Fail, M::Unexpected, M::Unexpected},
    // Anything but a success to RSET ends the connection.
    {RelayAwaited::Rset, M::Ok, M::Fail, M::Fail, M::Fail, M::Fail, M::Fail},
};

}  // namespace

RelayReplyMeaning RelayReplyMeaningOf(RelayAwaited awaited, int code)
{
    for (const MeaningRow& row : kMeanings) {
        if (row.awaited != awaited)
            continue;
        switch (SMTPReplyClassOf(code)) {
        case kSMTPReplyPositive: return row.positive;
        case kSMTPReplyIntermediate: return row.intermediate;
        case kSMTPReplyTransient: return row.transient;
        case kSMTPReplyPermanent: return row.permanent;
        case kSMTPReplyNone: return code == 0 ? row.none : row.other;
        }
    }
    return M::Unexpected;
}
