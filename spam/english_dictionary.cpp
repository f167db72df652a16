/*
 * Builds a set of known words from an embedded newline-separated list, which the constructor
 * parses line by line into the base set. The acronyms and brands are two short lists that stay out
 * until their own methods are called, so a caller that wants them must ask for each after
 * construction.
 */
#include "spam/english_dictionary.h"

#include <string>
#include <string_view>

extern const unsigned char kEnglishWords[];
extern const int32_t kEnglishWordsLength;

namespace {

// Buckets for about 7,200 words.
constexpr uint32_t kEnglishDictionaryBuckets = 3192;

constexpr const char* kSpamAcronyms[] = {
    "adsl", "asap", "asin", "ascii", "bacs", "cambs", "cctv", "bool", "dhcp", "dimm", "eula", "esmtp",
    "gcse", "hpux", "twml", "iban", "imap", "imho", "isbn", "isdn", "isic", "ldap", "maps", "mime",
    "msce", "msie", "namm", "odbc", "ordb", "paye", "rfid", "sars", "scsi", "smtp", "tcpip", "uefa",
    "vlsi", "voip", "wlth", "wltm", "wlan", "wwii", "wwiii", "xhtml", "xslt",
};

constexpr const char* kSpamBrands[] = {
    "asus", "bupa", "cnet", "csfb", "csnet", "hbos", "hsbc", "iweb", "kitco", "kogr",
    "enron", "lego", "msnbc", "odeon", "rbos", "rolex", "tesco", "vaio", "zdnet",
};

} // namespace

CEnglishDictionary::CEnglishDictionary() : CWordSet(kEnglishDictionaryBuckets)
{
    std::string_view list(reinterpret_cast<const char*>(kEnglishWords), static_cast<size_t>(kEnglishWordsLength));
    std::string word;
    while (!list.empty()) {
        // On a last line without a newline, end is npos: substr then takes the rest, and the list
        // must be emptied outright, because npos + 1 wraps to 0 and the loop would never finish.
        const size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        // A string_view into the list has no terminating zero, which Add's C string needs; the one
        // buffer is reused for each line.
        word.assign(line);
        Add(word.c_str());
    }
}

void CEnglishDictionary::AddAcronyms()
{
    for (const char* word : kSpamAcronyms)
        Add(word);
}

void CEnglishDictionary::AddBrands()
{
    for (const char* word : kSpamBrands)
        Add(word);
}
