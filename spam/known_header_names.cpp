/*
 * Turns a fixed list of header names into one shared lookup set, built inside the accessor on its
 * first call and handed out by const reference. The colon is part of each entry, so text to be
 * looked up has to include it. Spellings that differ only in case are entries of their own, as
 * with "Message-ID:", "Message-Id:", "Message-id:" and "message-id:", so a further spelling is
 * added as another entry. The list also repeats some names, such as "Content-Type:" and
 * "X-Priority:", so its length is not the number of different names.
 */
#include "spam/known_header_names.h"

#include "foundation/text/word_set.h"

namespace {

// The registered message headers, their lower-case and variant spellings,
// the X- headers of common mail programs, list managers and scanners, and
// this system's own; the most common headers last.
constexpr const char* kKnownHeaderNames[] = {
    "Accept-Language:", "Alternate-Recipient:", "Approved:", "ARC-Authentication-Results:",
    "ARC-Message-Signature:", "ARC-Seal:", "Archived-At:", "Authentication-Results:",
    "Auto-Submitted:", "Autoforwarded:", "Autosubmitted:", "Auto-Response-Suppress:",
    "Content-Alternative:", "Content-Base:", "Content-Class:", "Content-Description:",
    "Content-Disposition:", "Content-Duration:", "Content-Features:", "Content-Identifier:",
    "Content-Language:", "Content-Length:", "Content-Location:", "Content-MD5:",
    "Content-Return:", "Content-Transfer-Encoding:", "Content-Type:", "Control:",
    "Conversion:", "Conversion-With-Loss:", "DL-Expansion-History:", "Deferred-Delivery:",
    "Delivery-Date:", "Discarded-X400-IPMS-Extensions:", "Discarded-X400-MTS-Extensions:",
    "Disclose-Recipients:", "Disposition-Notification-Options:", "Disposition-Notification-To:",
    "Distribution:", "DKIM-Signature:", "DomainKey-Signature:", "Downgraded-Bcc:",
    "Downgraded-Cc:", "Downgraded-Disposition-Notification-To:", "Downgraded-Final-Recipient:",
    "Downgraded-From:", "Downgraded-In-Reply-To:", "Downgraded-Mail-From:",
    "Downgraded-Message-Id:", "Downgraded-Original-Recipient:", "Downgraded-Rcpt-To:",
    "Downgraded-References:", "Downgraded-Reply-To:", "Downgraded-Resent-Bcc:",
    "Downgraded-Resent-Cc:", "Downgraded-Resent-From:", "Downgraded-Resent-Reply-To:",
    "Downgraded-Resent-Sender:", "Downgraded-Resent-To:", "Downgraded-Return-Path:",
    "Downgraded-Sender:", "Downgraded-To:", "Encoding:", "Encrypted:", "Errors-To:",
    "Expires:", "Expiry-Date:", "Followup-To:", "Generate-Delivery-Report:", "Importance:",
    "In-Reply-To:", "Incomplete-Copy:", "Injection-Date:", "Injection-Info:", "Keywords:",
    "Language:", "Latest-Delivery-Time:", "Lines:", "List-Archive:", "List-Help:", "List-ID:",
    "List-Id:", "List-Owner:", "List-Post:", "List-Subscribe:", "List-Unsubscribe:",
    "List-Unsubscribe-Post:", "Mail-Followup-To:", "Mail-Reply-To:", "Mailing-List:",
    "Message-Context:", "Message-ID:", "Message-Id:", "Message-Type:", "MMHS-Acp127-Message-Identifier:",
    "MMHS-Codress-Message-Indicator:", "MMHS-Copy-Precedence:", "MMHS-Exempted-Address:",
    "MMHS-Extended-Authorisation-Info:", "MMHS-Handling-Instructions:", "MMHS-Message-Instructions:",
    "MMHS-Message-Type:", "MMHS-Originator-PLAD:", "MMHS-Originator-Reference:",
    "MMHS-Other-Recipients-Indicator-CC:", "MMHS-Other-Recipients-Indicator-To:",
    "MMHS-Primary-Precedence:", "MMHS-Subject-Indicator-Codes:", "MT-Priority:", "Newsgroups:",
    "Obsoletes:", "Organization:", "Organisation:", "Original-Encoded-Information-Types:",
    "Original-From:", "Original-Message-ID:", "Original-Recipient:", "Original-Sender:",
    "Original-Subject:", "Originator-Return-Address:", "Path:", "PICS-Label:", "Precedence:",
    "Prevent-NonDelivery-Report:", "Priority:", "Received-SPF:", "References:", "Reply-By:",
    "Reply-To:", "Require-Recipient-Valid-Since:", "Resent-Bcc:", "Resent-Cc:", "Resent-Date:",
    "Resent-From:", "Resent-Message-ID:", "Resent-Reply-To:", "Resent-Sender:", "Resent-To:",
    "Return-Path:", "Return-Receipt-To:", "Sender:", "Sensitivity:", "Solicitation:",
    "Summary:", "Supersedes:", "TLS-Report-Domain:", "TLS-Report-Submitter:", "TLS-Required:",
    "Thread-Index:", "Thread-Topic:", "VBR-Info:", "X400-Content-Identifier:",
    "X400-Content-Return:", "X400-Content-Type:", "X400-MTS-Identifier:", "X400-Originator:",
    "X400-Received:", "X400-Recipients:", "X400-Trace:", "Xref:",
    // Lower-case and variant spellings.
    "acceptlanguage:", "content-class:", "content-type:", "content-transfer-encoding:",
    "content-disposition:", "date:", "from:", "message-id:", "mime-version:", "received:",
    "reply-to:", "return-path:", "subject:", "to:", "cc:", "x-mimeOLE:", "X-MimeOLE:",
    "X-MIMEOLE:", "X-MDDSN-Message::", "Mime-Version:", "Message-id:", "Content-type:",
    "Content-transfer-encoding:", "Content-disposition:", "Reply-to:", "Return-path:",
    "Thread-index:", "In-reply-to:",
    // X- headers of mail programs, list managers, scanners and senders.
    "X-Accept-Language:", "X-Account-Key:", "X-AntiAbuse:", "X-Antivirus:",
    "X-Antivirus-Status:", "X-Apparently-To:", "X-ASG-Debug-ID:", "X-ASG-Orig-Subj:",
    "X-Authenticated:", "X-Authenticated-Sender:", "X-Authentication-Warning:",
    "X-Auto-Response-Suppress:", "X-AutoReply:", "X-Barracuda-Connect:",
    "X-Barracuda-Spam-Score:", "X-Barracuda-Spam-Status:", "X-Barracuda-Virus-Scanned:",
    "X-BeenThere:", "X-Bounce-Key:", "X-Campaign:", "X-CanItPRO-Stream:", "X-Client-IP:",
    "X-Complaints-To:", "X-Confirm-Reading-To:", "X-CTCH-RefID:", "X-Delivered-To:",
    "X-Envelope-From:", "X-Envelope-To:", "X-Exchange-Antispam-Report-CFA-Test:",
    "X-Face:", "X-Feedback-ID:", "X-Forefront-Antispam-Report:", "X-Forwarded-For:",
    "X-Forwarded-To:", "X-Gm-Message-State:", "X-Google-DKIM-Signature:",
    "X-Google-Smtp-Source:", "X-Greylist:", "X-IronPort-AV:", "X-IronPort-Anti-Spam-Filtered:",
    "X-IronPort-Anti-Spam-Result:", "X-List-Administrivia:", "X-Loop:", "X-MS-Exchange-Organization-AuthAs:",
    "X-MS-Exchange-Organization-AuthSource:", "X-MS-Exchange-Organization-SCL:",
    "X-MS-Has-Attach:", "X-MS-TNEF-Correlator:", "X-MSMail-Priority:", "X-Mailer:",
    "X-MailScanner:", "X-MailScanner-From:", "X-MailScanner-ID:", "X-MailScanner-Information:",
    "X-MailScanner-SpamCheck:", "X-Mailman-Version:", "X-Message-Flag:", "X-Microsoft-Antispam:",
    "X-Mozilla-Status:", "X-Mozilla-Status2:", "X-No-Archive:", "X-OriginalArrivalTime:",
    "X-Original-To:", "X-Originating-Email:", "X-Originating-IP:", "X-PMX-Version:",
    "X-Priority:", "X-Proofpoint-Spam-Details:", "X-Proofpoint-Virus-Version:", "X-RCPT-TO:",
    "X-Received:", "X-Report-Abuse:", "X-Sender:", "X-Sender-IP:", "X-Source:", "X-Source-Args:",
    "X-Source-Dir:", "X-Spam-Checker-Version:", "X-Spam-Flag:", "X-Spam-Level:", "X-Spam-Report:",
    "X-Spam-Score:", "X-Spam-Status:", "X-TM-AS-Product-Ver:", "X-TM-AS-Result:",
    "X-UIDL:", "X-Unsent:", "X-User-Agent:", "X-Virus-Checked:", "X-Virus-Scanned:",
    "X-Virus-Status:", "X-YMail-OSG:", "X-Yahoo-Newman-Property:",
    // This system's own.
    "X-TWK-AutoGenerated:", "X-TWK-RULEACTION:", "X-TWK-RULEMATCHED:", "X-TWK-RULEPARAM:",
    // The most common headers again.
    "Bcc:", "Cc:", "Comments:", "Content-ID:", "Date:", "Delivered-To:", "From:",
    "MIME-Version:", "X-Priority:", "Received:", "Subject:", "To:", "User-Agent:",
    "Message-ID:", "Reply-To:", "Return-Path:", "Sender:", "Content-Type:",
    "Content-Transfer-Encoding:", "In-Reply-To:", "References:", "Importance:",
    "X-Mailer:", "Thread-Topic:", "Thread-Index:", "Accept-Language:", "Content-Language:",
};

// Buckets of the set.
constexpr uint32_t kKnownHeaderBuckets = 256;

} // namespace

// The last group of the list is more than a repetition: "From:", "To:", "Subject:", "Date:",
// "Received:" and "MIME-Version:" stand in this spelling nowhere else, so removing the group would
// make these basic headers unknown. Names can be added to any group, since the array takes its
// size from its entries and is passed on without a count.
const CWordSet& KnownHeaderNames()
{
    // A function-local static is constructed once, when control first gets here, and the language
    // makes other threads that arrive meanwhile wait until it is complete. Being built on demand,
    // it can also be used by the initialisers of other files without depending on their order. The
    // list has more different names than the 256 buckets, so some buckets have to hold several
    // names; the bucket count is no upper limit for the list.
    static const CWordSet names(kKnownHeaderBuckets, kKnownHeaderNames);
    // Callers share this one object, and the const reference keeps them from adding names while
    // other threads look some up.
    return names;
}
