// The antivirus process's virus notification.
#include "mailcore/antivirus/antivirus_notice.h"

#include "foundation/text/binstr.h"
#include "foundation/containers/sz_list.h"
#include "foundation/text/string_replace.h"
#include "mailcore/antivirus/antivirus_settings.h"
#include "message/email_address.h"
#include "message/email.h"

namespace {

// The first tag opening with prefix becomes its inner text followed by
// value, or a single blank when value is empty.
void ReplaceLabelledTag(std::string& text, const std::string& prefix, const std::string& value)
{
    // A prefix such as "<virus" also matches the plain "<virus>", whose label is then empty. Only
    // the first match is handled, and without a closing '>' after it the text stays as it was.
    const size_t at = text.find(prefix);
    if (at == std::string::npos)
        return;
    const size_t close = text.find('>', at + prefix.size());
    if (close == std::string::npos)
        return;
    // The label has to be copied before the replace overwrites it. With value "a.exe : X", the tag
    // "<virus Found: >" becomes " Found: a.exe : X"; with an empty value the label goes too.
    const std::string label = text.substr(at + prefix.size(), close - at - prefix.size());
    text.replace(at, close + 1 - at, value.empty() ? std::string(" ") : label + value);
}

std::string DomainOf(const std::string& address)
{
    // Trailing '>' and blanks are cut, so "example.com> " ends up as "example.com".
    std::string domain(AddressDomainText(address));
    while (!domain.empty() && (domain.back() == '>' || domain.back() == ' '))
        domain.pop_back();
    return domain;
}

// Text/plain content in UTF-8 and 8bit.
void SetPlainBody(CEmail& email, const std::string& body)
{
    email.contentType.SetKind(kMimeTextUTF8);
    email.transferEncoding.SetKind(kTransfer8bit);
    email.SetBodyData(static_cast<int32_t>(body.size()), body.data());
}

// Adds address to To: while To: is empty, else to the envelope only.
void AddFirstToTo(CEmail& email, const std::string& address)
{
    if (address.empty())
        return;
    // Only one address becomes visible in To:. Whoever comes later is added to the envelope alone,
    // so the readers do not see each other's addresses.
    if (email.toField.GetCount() == 0) {
        email.toField.AddText(address.c_str());
        email.toField.SetChanged();
    }
    email.envelope.AddRecipient(address.c_str());
}

}  // namespace

std::string AntivirusNoticeSubject(const std::string& custom, const std::string& subject)
{
    if (custom.empty())
        return "Virus warning: '" + subject + "'";
    return ReplaceAll(custom, "<subject>", subject);
}

std::string AntivirusNoticeBody(const std::string& custom, const AntivirusNoticeFacts& facts)
{
    std::string body = custom;
    if (body.empty())
        body = "This is an automatic notification from your installation of " + facts.productName +
               ".\r\n\r\nDetails: <action>\r\n\r\n";
    // Blocked wins over marked. A message that is allowed and not marked, for example one kept
    // after an attachment was removed, reads "Modified - " and the reason.
    const char* verdict = !facts.allowed ? "Blocked - " : (facts.marked ? "Marked - " : "Modified - ");
    body = ReplaceAll(std::move(body), "<action>", verdict + facts.reason);
    body = ReplaceAll(std::move(body), "<domain>", facts.primaryDomain);
    body = ReplaceAll(std::move(body), "<recipientdomain>",
                      facts.recipients.empty() ? std::string() : DomainOf(facts.recipients[0]));
    std::string viruses;
    // The shorter of the two parallel lists sets the number of lines, so a name without its
    // partner is left out.
    for (size_t i = 0; i < facts.infectedNames.size() && i < facts.virusNames.size(); ++i)
        viruses += facts.infectedNames[i] + " : " + facts.virusNames[i] + "\r\n";
    // The labelled tags must go before the plain ones: they take the first tag of each kind and
    // put a blank where there is no value. The plain replacements that follow only see the tags
    // left over, and with no value those vanish entirely.
    ReplaceLabelledTag(body, "<virus", viruses);
    ReplaceLabelledTag(body, "<attachment", facts.blockedFile);
    body = ReplaceAll(std::move(body), "<virus>", viruses);
    body = ReplaceAll(std::move(body), "<attachment>", facts.blockedFile);
    body = ReplaceAll(std::move(body), "<subject>", facts.subject);
    body = ReplaceAll(std::move(body), "<from>", facts.sender);
    std::string to;
    // A comma follows each recipient, the last one too: a@x and b@y give "a@x,", a line break,
    // then "b@y,".
    for (const std::string& recipient : facts.recipients)
        to += (to.empty() ? "" : "\r\n") + recipient + ",";
    body = ReplaceAll(std::move(body), "<to>", to);
    return body;
}

std::unique_ptr<CEmail> MakeAntivirusNotice(const AntivirusNoticeSetup& setup, const AntivirusNoticeFacts& facts,
                                            const CSZList& administrators)
{
    // The first administrator is needed below as sender and as the fallback From address, so a
    // null first entry ends the work just as an empty list does.
    if (administrators.count == 0 || !administrators.items[0])
        return nullptr;
    const std::string firstAdmin = administrators.items[0];
    auto notice = std::make_unique<CEmail>();
    if (notice->Create(nullptr, facts.primaryDomain.c_str(), 0) != kEmailOk)
        return nullptr;
    notice->SetSender(firstAdmin.c_str());
    const std::string from = "\"" + (setup.fromName.empty() ? std::string("Postmaster") : setup.fromName) + "\" <" +
                             (setup.fromAddress.empty() ? firstAdmin : setup.fromAddress) + ">";
    notice->SetFrom(from.c_str());
    notice->subjectField.Set(AntivirusNoticeSubject(setup.subject, facts.subject).c_str());
    SetPlainBody(*notice, AntivirusNoticeBody(setup.body, facts));

    // The sender comes first and so takes the To: line; the administrators and recipients after it
    // then go to the envelope only. An empty sender is skipped.
    if ((setup.to & kAvNoticeSender) && !facts.sender.empty()) {
        notice->toField.AddText(facts.sender.c_str());
        notice->toField.SetChanged();
        notice->envelope.AddRecipient(facts.sender.c_str());
    }
    if (setup.to & kAvNoticeAdministrators)
        for (int32_t i = 0; i < administrators.count; ++i)
            if (administrators.items[i])
                AddFirstToTo(*notice, administrators.items[i]);
    if (setup.to & kAvNoticeRecipients)
        for (const std::string& recipient : facts.recipients)
            AddFirstToTo(*notice, recipient);
    // Reached with nobody when no bit is set in setup.to, or when only the sender was chosen and
    // the sender is empty.
    if (notice->envelope.GetRecipientCount() == 0)
        return nullptr;
    notice->SetHeader("X-TWK-AutoGenerated:", "antivirus");
    notice->SetMeta("systype", "virusalert");
    return notice;
}
