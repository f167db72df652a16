/*
 * Answers questions about domain names from word tables built into the code: whether a text is a
 * known top-level domain, and which tail of a host is its registrable domain. The tables are
 * blank-separated words that ForEachWord hands out one at a time. FillSecondLevelDomains joins
 * table rows into names such as co.uk and adds them to a hash table the caller supplies.
 * GetRegistrableDomain looks names up in such a table, so it has to be filled first, or a.co.uk is
 * cut to co.uk.
 */
#include "foundation/text/domain_names.h"

#include "foundation/text/ascii_case.h"
#include "foundation/containers/hash_table.h"
#include "foundation/containers/sz_list.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

// The top-level domains, generic first, then the two-letter codes.
constexpr const char* kTopLevelDomains =
    "com gov net org aero arpa asia biz cat coop edu info int jobs mil mobi museum name pro tel "
    "travel ac ad ae af ag ai al am an ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl "
    "bm bn bo bq br bs bt bv bw by bz ca cc cd cf cg ch ci ck cl cm cn co cr cu cv cw cx cy cz "
    "de dj dk dm do dz ec ee eg eh er es et eu fi fj fk fm fo fr ga gb gd ge gf gg gh gi gl gm "
    "gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu id ie il im in io iq ir is it je jm jo jp ke "
    "kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me mf mg mh mk ml "
    "mm mn mo mp mq mr ms mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pe pf "
    "pg ph pk pl pm pn pr ps pt pw py qa re ro rs ru rw sa sb sc sd se sg sh si sj sk sl sm sn "
    "so sr ss st su sv sx sy sz tc td tf tg th tj tk tl tm tn to tp tr tt tv tw tz ua ug uk um "
    "us uy uz va vc ve vg vi vn vu wf ws ye yt za zm zw";

// The country codes of the country list, in its order.
constexpr const char* kCountryCodes =
    "ac ad ae af ag ai al am an ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bm bn bo "
    "br bs bt bv bw by bz ca cc cd cf cg ch ci ck cl cm cn co cr cu cv cx cy cz de dj dk dm do "
    "dz ec ee eg eh er es et eu fi fj fk fm fo fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs "
    "gt gu gw gy hk hm hn hr ht hu id ie il im in io iq ir is it je jm jo jp ke kg kh ki km kn "
    "kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me mg mh mk ml mm mn mo mp mq mr "
    "ms mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pe pf pg ph pk pl pm pn "
    "pr ps pt pw py qa re ro rs ru rw sa sb sc sd se sg sh si sj sk sl sm sn so sr st su sv sy "
    "sz tc td tf tg th tj tk tl tm tn to tp tr tt tv tw tz ua ug uk um us uy uz va vc ve vg vi "
    "vn vu wf ws ye yt yu za zm zw";

// The second-level suffixes: each label of a row followed by its domain.
struct SuffixRow {
    // May itself hold a dot: the row for co.im yields lkd.co.im and plc.co.im.
    const char* domain;
    // Separated by single blanks, since ForEachWord would hand out an empty word between two.
    const char* labels;
};

// A label list split over several literals needs a blank at the end of each piece but the last;
// the compiler joins them directly, and etc followed by eti would become etceti.
constexpr SuffixRow kSecondLevelRows[] = {
    {"ac", "com edu gov net mil org"},
    {"ae", "com net org gov ac co sch pro"},
    {"ai", "com org edu gov"},
    {"ar", "com net org gov mil edu int"},
    {"at", "co ac or gv priv"},
    {"au", "com gov org edu id oz info net asn csiro telememo conf otc"},
    {"az", "com net org"},
    {"bb", "com net org"},
    {"be", "ac belgie dns fgov"},
    {"bh", "com gov net edu org"},
    {"bm", "com edu gov org net"},
    {"br",
     "adm adv agr am arq art ato bio bmd cim cng cnt com coop ecn edu eng esp etc "
     "eti far fm fnd fot fst g12 ggf gov imb ind inf jor lel mat med mil mus net nom "
     "not ntr odo org ppg pro psc psi qsl rec slg srv tmp trd tur tv vet zlg"},
    {"bs", "com net org"},
    {"ca", "ab bc mb nb nf nl ns nt nu on pe qc sk yk gc"},
    {"ck", "co net org edu gov"},
    {"cn",
     "com edu gov net org ac ah bj cq gd gs gx gz hb he hi hk hl hn jl js ln mo nm "
     "nx qh sc sn sh sx tj tw xj xz yn zj"},
    {"co", "arts com edu firm gov info int nom mil org rec store web"},
    {"cr", "ac co ed fi go or sa"},
    {"cu", "com net org"},
    {"cy", "ac com gov net org"},
    {"dk", "co"},
    {"do", "art com edu gov gob org mil net sld web"},
    {"dz", "com org net gov edu ass pol art"},
    {"ec", "com k12 edu fin med gov mil org net"},
    {"ee", "com pri fie org med"},
    {"eg", "com edu eun gov net org sci"},
    {"er", "com net org edu mil gov ind"},
    {"es", "com org gob edu nom"},
    {"et", "com gov org edu net biz name info"},
    {"fj", "ac com gov id org school"},
    {"fk", "com ac gov net nom org"},
    {"fr",
     "asso nom barreau com prd presse tm aeroport assedic avocat avoues cci "
     "chambagri chirurgiens-dentistes experts-comptables geometre-expert gouv greta "
     "huissier-justice medecin notaires pharmacien port veterinaire"},
    {"ge", "com edu gov mil net org pvt"},
    {"gg", "co org sch ac gov ltd ind net alderney guernsey sark"},
    {"gr", "com edu gov net org"},
    {"gt", "com edu net gob org mil ind"},
    {"gu", "com edu net org gov mil"},
    {"hk", "com net org idv gov edu"},
    {"hu",
     "co 2000 erotika jogasz sex video info agrar film konyvelo shop org bolt forum "
     "lakas suli priv casino games media szex sport city hotel news tozsde tm "
     "erotica ingatlan reklam utazas"},
    {"id", "ac co go mil net or"},
    {"il", "co net org ac gov k12 muni idf"},
    {"im", "co net org ac gov nic"},
    {"co.im", "lkd plc"},
    {"in", "co net ac ernet gov nic res gen firm mil org ind"},
    {"ir", "ac co gov id net org sch"},
    {"je", "ac co net org gov ind jersey ltd sch"},
    {"jo", "com org net gov edu mil"},
    {"jp",
     "ad ac co go or ne gr ed lg net org gov hokkaido aomori iwate miyagi akita "
     "yamagata fukushima ibaraki tochigi gunma saitama chiba tokyo kanagawa niigata "
     "toyama ishikawa fukui yamanashi nagano gifu shizuoka aichi mie shiga kyoto "
     "osaka hyogo nara wakayama tottori shimane okayama hiroshima yamaguchi "
     "tokushima kagawa ehime kochi fukuoka saga nagasaki kumamoto oita miyazaki "
     "kagoshima okinawa sapporo sendai yokohama kawasaki nagoya kobe kitakyushu "
     "utsunomiya kanazawa takamatsu matsuyama"},
    {"kh", "com net org per edu gov mil"},
    {"kr", "ac co go ne or pe re seoul kyonggi"},
    {"kw", "com net org edu gov"},
    {"la", "com net org"},
    {"lb", "com org net edu gov mil"},
    {"lc", "com edu gov net org"},
    {"lv", "com net org edu gov mil id asn conf"},
    {"ly", "com net org"},
    {"ma", "co net org press ac"},
    {"mk", "com"},
    {"mm", "com net org edu gov"},
    {"mo", "com net org edu gov"},
    {"mt", "com net org edu tm uu"},
    {"mx", "com net org gob edu"},
    {"my", "com org gov edu net"},
    {"na", "com org net alt edu cul unam telecom"},
    {"nc", "com net org"},
    {"ng", "ac edu sch com gov org net"},
    {"ni", "gob com net edu nom org"},
    {"np", "com net org gov edu"},
    {"nz", "ac co cri gen geek govt iwi maori mil net org school"},
    {"om", "com co edu ac gov net org mod museum biz pro med"},
    {"pa", "com net org edu ac gob sld"},
    {"pe", "edu gob nom mil org com net"},
    {"pg", "com net ac"},
    {"ph", "com net org mil ngo"},
    {"pl",
     "aid agro atm auto biz com edu gmina gsm info mail miasta media mil net "
     "nieruchomosci nom org pc powiat priv realestate rel sex shop sklep sos szkola "
     "targi tm tourism travel turystyka"},
    {"pk", "com net edu org fam biz web gov gob gok gon gop gos"},
    {"ps", "edu gov plo sec"},
    {"pt", "com edu gov int net nome org publ"},
    {"py", "com net org edu"},
    {"qa", "com net org edu gov"},
    {"re", "asso com nom"},
    {"ro", "com org tm nt nom info rec arts firm store www"},
    {"ru", "com net org gov pp"},
    {"sa", "com edu sch med gov net org pub"},
    {"sb", "com net org edu gov"},
    {"sd", "com net org edu sch med gov"},
    {"se",
     "tm press parti brand fh fhsk fhv komforb kommunalforbund komvux lanarb lanbib "
     "naturbruksgymn sshn org pp"},
    {"sg", "com net org edu gov per"},
    {"sh", "com net org edu gov mil"},
    {"st", "gov saotome principe consulado embaixada org edu net com store mil co"},
    {"sv", "com org edu gob red"},
    {"sy", "com net org gov"},
    {"th", "ac co go net or"},
    {"tn", "com net org edunet gov ens fin nat ind info intl rnrt rnu rns tourism"},
    {"tr", "com net org edu gov mil bbs k12 gen"},
    {"tt",
     "co com org net biz info pro int coop jobs mobi travel museum aero name gov edu "
     "nic us uk ca eu es fr it se dk be de at au"},
    {"tv", "co"},
    {"tw", "com net org edu idv gov"},
    {"ua", "com net org edu gov"},
    {"ug", "ac co or go"},
    {"uk", "co me org edu ltd plc net sch nic ac gov nhs police mod"},
    {"us", "dni fed"},
    {"uy", "com edu net org gub mil"},
    {"ve", "com net org co edu gov mil arts bib firm info int nom rec store tec web"},
    {"vi", "co net org"},
    {"vn", "com biz edu gov net org int ac pro info health name"},
    {"vu", "com edu net org de ch fr"},
    {"ws", "com net org gov edu"},
    {"yu", "ac co edu org"},
    {"ye", "com net org gov edu mil"},
    {"za", "ac alt bourse city co edu gov law mil net ngo nom org school tm web"},
    {"zw", "co ac org gov"},
    {"org", "eu dk"},
    {"com", "au br cn de eu gb hu no qc ru sa se uk us uy za"},
    {"ne", "de gb uk"},
    {"no", "tel"},
    {"nr", "fax mob mobil mobile tel tlf"},
    {"arpa", "e164"},
};

// Calls visit(std::string_view) for every blank-separated word of words.
template <class Visit>
void ForEachWord(const char* words, Visit&& visit)
{
    // The views point into words and are not zero-terminated, so a visitor has to use their size
    // or copy them. The walk cannot be stopped early.
    std::string_view rest(words);
    while (!rest.empty()) {
        size_t end = rest.find(' ');
        visit(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
}

}  // namespace

bool IsTopLevelDomain(const char* suffix)
{
    if (!suffix || suffix[0] != '.')
        return false;
    // The dot is left out, as the table holds bare names: .com gives length 3.
    const size_t length = std::strlen(suffix + 1);
    bool found = false;
    ForEachWord(kTopLevelDomains, [&](std::string_view name) {
        // Equal sizes are required first, so .co does not match the start of com and the
        // comparison stays inside the word. Once found is set, the remaining words are passed over
        // without comparing.
        if (!found && name.size() == length && AsciiEqualNoCase(name.data(), suffix + 1, length))
            found = true;
    });
    return found;
}

std::unique_ptr<CSZList> BuildCountryTLDList()
{
    auto list = std::make_unique<CSZList>(250);
    // A view into the table has no terminating zero, so each code goes through a temporary string
    // that lives until the call returns.
    ForEachWord(kCountryCodes, [&](std::string_view code) { list->AddCopy(std::string(code).c_str()); });
    return list;
}

void FillSecondLevelDomains(CHashTable& set)
{
    for (const SuffixRow& row : kSecondLevelRows) {
        ForEachWord(row.labels, [&](std::string_view label) {
            // Builds label, dot, domain: co from the uk row becomes co.uk.
            std::string suffix(label);
            suffix += '.';
            suffix += row.domain;
            set.AddPair(suffix.c_str(), nullptr);
        });
    }
}

int GetRegistrableDomain(const CHashTable& set, int length, const char* host, int size, char* out)
{
    // Checked before the host, so a null out gives kDomainNoRoom even for an empty host.
    if (!out)
        return kDomainNoRoom;
    if (!host || length <= 0)
        return kDomainNone;
    // The last dot and the one before it, if any.
    int dots = 0;
    int second = -1;
    // Scans from the end and stops at the second dot, so labels further left are not looked at.
    // length bounds the scan, so host needs no terminating zero.
    for (int i = length - 1; i >= 0 && dots < 2; --i) {
        if (host[i] == '.' && ++dots == 2)
            second = i;
    }
    int start;
    if (dots == 0)
        return kDomainNone;
    if (dots == 1) {
        // An empty first label leaves only the top-level domain, as in .com.
        if (host[0] == '.')
            return kDomainNone;
        // Both labels are the domain, and no lookup is made: co.uk given as the whole host is
        // returned as it stands.
        start = 0;
    } else {
        // Just past the dot before the last two labels; with that dot at index 0, as in
        // .example.com, this is 1 and the leading dot is dropped.
        start = second + 1;
        // The copy adds the terminating zero that host, known only by its length, may lack. Letter
        // case is passed on unchanged.
        const std::string candidate(host + start, static_cast<size_t>(length - start));
        if (set.Find(candidate.c_str())) {
            // A suffix needs a label before it: .co.uk has none, and a..co.uk has an empty one.
            // The test for 0 comes first so that host[-1] is not read.
            if (second == 0 || host[second - 1] == '.')
                return kDomainNone;
            // second - 1 is the last byte of that label, known not to be a dot; the loop walks to
            // its first byte, at index 0 or right after a dot.
            start = second - 1;
            while (start > 0 && host[start - 1] != '.')
                --start;
        }
    }
    // At least 1, because start is never past the last dot.
    const int domainLength = length - start;
    // The terminating zero needs one byte more than the domain: the 13 bytes of example.co.uk need
    // a size of 14. out is left untouched when the domain does not fit.
    if (size <= domainLength)
        return kDomainNoRoom;
    std::memcpy(out, host + start, static_cast<size_t>(domainLength));
    out[domainLength] = 0;
    return kDomainFound;
}
