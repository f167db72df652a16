// Neutralised HTML: the markers on the constructs, and a table of script
// injection vectors whose output html5lib (python3), which reads HTML as
// browsers do, must find inert.
#include "message/html_neutraliser.h"
#include "message/html_text.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// kSafeImagesButParts is not part of this set; the rows that test it add it themselves. With these
// four flags alone, relative and cid: pictures stay as they are.
constexpr int kAllFlags = kSafeRemoteImages | kSafeLinks | kSafeEventHandlers | kSafeScripts;

// Both the table of single constructs and the long list of vectors go through here; the vectors
// use the default, with the four flags together. An output without data is returned as an empty
// string.
std::string Neutralised(const std::string& html, int flags = kAllFlags)
{
    CStr out;
    NeutraliseHTML(html, flags, out);
    return std::string(out.data ? out.data : "", static_cast<size_t>(out.length));
}

// Compares whole outputs, so a row also fails if anything besides the expected construct was
// touched.
TEST(HtmlNeutraliser, EachFlagMarksItsConstruct)
{
    // A marker is put in front of the part that would act. "TWKSAFEJSonclick" no longer begins
    // with "on", so it is no event handler, and "TWKSAFEscript" is an unknown element. In an
    // address the marker spoils the scheme: "TWKSAFEIMGhttp:" is nothing a browser would fetch.
    // Candidate lists and style texts with something harmful in them are replaced as a whole,
    // because marking their beginning would leave the rest working.
    struct Case {
        const char* html;
        // Rows with a single flag prove that the flags are independent: under kSafeScripts the
        // onclick stays and the script is marked, and under kSafeEventHandlers it is the other way
        // round.
        int flags;
        // The last rows cover repairs: angle brackets inside a comment become entities, and a tag
        // cut off in an attribute is closed, so '<a title="x' gains its quote and bracket. A "<"
        // followed by a blank or a digit starts no tag and stays.
        const char* expected;
    } cases[] = {
        {"<div onclick=\"go()\"><img src=\"http://x.test/a.png\"><a href='x.html'>x</a><script>s()</script></div>",
         kAllFlags,
         "<div TWKSAFEJSonclick=\"go()\"><img src=\"TWKSAFEIMGhttp://x.test/a.png\"><a href='TWKSAFEHREFx.html'>x</a>"
         "<TWKSAFEscript>s()</TWKSAFEscript></div>"},
        {"<img src=\"cid:part1\"><img src=\"pic.png\">", kAllFlags, "<img src=\"cid:part1\"><img src=\"pic.png\">"},
        {"<IMG SRC=HTTPS://x.test/a.png ONMOUSEOVER=f()>", kAllFlags,
         "<IMG SRC=TWKSAFEIMGHTTPS://x.test/a.png TWKSAFEJSONMOUSEOVER=f()>"},
        {"<img src=//x.test/a.png>", kSafeRemoteImages, "<img src=TWKSAFEIMG//x.test/a.png>"},
        // Every address of a candidate list could be fetched: the list goes.
        {"<img srcset=\"a.png 1x, http://x.test/b.png 2x\">", kSafeRemoteImages, "<img srcset=\"TWKSAFEIMG\">"},
        {"<img srcset=\"a.png 1x, b.png 2x\">", kSafeRemoteImages, "<img srcset=\"a.png 1x, b.png 2x\">"},
        {"<div onclick=f()><script>", kSafeScripts, "<div onclick=f()><TWKSAFEscript>"},
        {"<div onclick=f()><script>", kSafeEventHandlers, "<div TWKSAFEJSonclick=f()><script>"},
        {"<a href=\"http://x.test\">", kSafeRemoteImages, "<a href=\"http://x.test\">"},
        // Only the message's parts and inline pictures, nothing of the
        // server that shows it (which would be asked with the reader's
        // session).
        {"<img src=\"cid:a\"><img src=\"pic.png\"><img src=\"/x?act=del\"><img src=\" CID:b\">"
         "<img src=\"data:image/png;base64,AA\"><img src=\"data:image/svg+xml,<svg>\"><div background=\"b.gif\">",
         kSafeRemoteImages | kSafeImagesButParts,
         "<img src=\"cid:a\"><img src=\"TWKSAFEIMGpic.png\"><img src=\"TWKSAFEIMG/x?act=del\"><img src=\" CID:b\">"
         "<img src=\"data:image/png;base64,AA\"><img src=\"TWKSAFEIMGdata:image/svg+xml,<svg>\">"
         "<div background=\"TWKSAFEIMGb.gif\">"},
        {"<img srcset=\"cid:a 1x, b.png 2x\">", kSafeRemoteImages | kSafeImagesButParts, "<img srcset=\"TWKSAFEIMG\">"},
        {"<img srcset=\"cid:a 1x, cid:b 2x\">", kSafeRemoteImages | kSafeImagesButParts,
         "<img srcset=\"cid:a 1x, cid:b 2x\">"},
        {"<a href=\"x.html\">", kSafeRemoteImages | kSafeImagesButParts, "<a href=\"x.html\">"},
        {"<a href=\"javascript:go()\">", kSafeScripts, "<a href=\"TWKSAFEJSjavascript:go()\">"},
        {"<p style=\"color:red\">x</p>", kAllFlags, "<p style=\"color:red\">x</p>"},
        {"<p style=\"width:expression(alert(1))\">x</p>", kAllFlags, "<p style=\"TWKSAFECSS\">x</p>"},
        {"<style>p{color:red}</style>", kAllFlags, "<style>p{color:red}</style>"},
        {"<style>p{background:url(http://x.test/t.gif)}</style>", kAllFlags, "<style>TWKSAFECSS</style>"},
        {"<!-- a <b> -->x", kAllFlags, "<!-- a &lt;b&gt; -->x"},
        {"<a title=\"x", kAllFlags, "<a title=\"x\">"},
        {"a < b and c > d, 3<4", kAllFlags, "a < b and c > d, 3<4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Neutralised(c.html, c.flags), c.expected) << c.html;
}

// MakeSafe works on the text the document holds. Besides the text, the HTML flag is checked, as it
// tells whether the document was rewritten.
TEST(HtmlNeutraliser, MakeSafeReplacesTheTextOnlyWhenSomethingChanged)
{
    CHTMLText document;
    CStr plain("<p>Hello <b>there</b></p>");
    document.SetText(false, plain);
    // There is nothing to mark in this text, so the result is 0, the text is the same and the flag
    // stays unset.
    EXPECT_EQ(document.MakeSafe(kAllFlags), 0);
    EXPECT_STREQ(document.text.data, "<p>Hello <b>there</b></p>");
    EXPECT_EQ(document.flags & kHtmlTextIsHtml, 0u);

    CStr hostile("<p onclick=x()>Hi</p>");
    // The same document is loaded again, so the flag found set below comes from this second text;
    // the check above has shown it unset until then.
    document.SetText(false, hostile);
    document.MakeSafe(kAllFlags);
    EXPECT_STREQ(document.text.data, "<p TWKSAFEJSonclick=x()>Hi</p>");
    EXPECT_NE(document.flags & kHtmlTextIsHtml, 0u);

    CHTMLText empty;
    // A document that was never given a text is accepted, reports 0 and stays empty.
    EXPECT_EQ(empty.MakeSafe(kAllFlags), 0);
    EXPECT_EQ(empty.text.length, 0);
}

// Vectors of script injection, among them the tricks that make a filter and
// a browser read the same bytes differently.
const char* const kVectors[] = {
    "<script>alert(1)</script>",
    "<SCRIPT SRC=http://x.test/x.js></SCRIPT>",
    "<img src=x onerror=alert(1)>",
    "<img src=x onerror='alert(1)'>",
    "<img/src=x/ onerror=alert(1)>",
    "<svg/onload=alert(1)>",
    "<svg><script>alert(1)</script></svg>",
    "<svg><style><img src=x onerror=alert(1)></style></svg>",
    "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
    "<body onload=alert(1)>",
    "<details open ontoggle=alert(1)>",
    "<div\nonmouseover\n=\nalert(1)>x</div>",
    "<a href=\"javascript:alert(1)\">x</a>",
    "<a href=\"JaVaScRiPt:alert(1)\">x</a>",
    "<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
    "<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)\">x</a>",
    "<a href=\"&#x6A&#x61&#x76&#x61&#x73&#x63&#x72&#x69&#x70&#x74&#x3A;alert(1)\">x</a>",
    "<a href=\"javascript&colon;alert(1)\">x</a>",
    "<a href=\" \x01javascript:alert(1)\">x</a>",
    "<a href=vbscript:msgbox(1)>x</a>",
    "<a href=\"data:text/html,<script>alert(1)</script>\">x</a>",
    "<form action=\"javascript:alert(1)\"><button>go</button></form>",
    "<button formaction=javascript:alert(1)>go</button>",
    "<iframe src=\"javascript:alert(1)\"></iframe>",
    "<iframe srcdoc=\"&lt;script&gt;alert(1)&lt;/script&gt;\"></iframe>",
    "<object data=\"javascript:alert(1)\"></object>",
    "<embed src=\"javascript:alert(1)\">",
    "<base href=\"javascript:alert(1)//\"><a href=x>x</a>",
    "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
    "<link rel=stylesheet href=\"javascript:alert(1)\">",
    "<div style=\"width:expression(alert(1))\">x</div>",
    "<div style=\"width:expr/**/ession(alert(1))\">x</div>",
    "<div style=\"width:expr\\65 ssion(alert(1))\">x</div>",
    "<div style=\"background:url(javascript:alert(1))\">x</div>",
    "<div style=\"-moz-binding:url(http://x.test/x.xml#x)\">x</div>",
    "<div style=\"wid&#x74;h:expression(alert(1))\">x</div>",
    "<style>@import 'http://x.test/x.css';</style>",
    "<style>p{width:expression(alert(1))}</style>",
    "<style></Style ><img src=x onerror=alert(1)></style>",
    "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
    "<textarea></textarea><img src=x onerror=alert(1)></textarea>",
    "<title><img src=x onerror=alert(1)></title>",
    "<xmp><img src=x onerror=alert(1)></xmp>",
    "<noembed><img src=x onerror=alert(1)></noembed>",
    "<plaintext><img src=x onerror=alert(1)>",
    "<!-- --!><img src=x onerror=alert(1)>-->",
    "<!--><img src=x onerror=alert(1)>-->",
    "<!x><img src=x onerror=alert(1)>",
    "<?x><img src=x onerror=alert(1)>",
    "<img src=\"x\" alt=\"\"onerror=\"alert(1)\">",
    "<isindex type=image src=1 onerror=alert(1)>",
    "<video poster=javascript:alert(1)//></video>",
    "<table background=\"javascript:alert(1)\">",
    "<input type=image src=x onerror=alert(1)>",
    "<template><img src=x onerror=alert(1)></template>",
    "<a href=\"&#0000106&#0000097&#0000118&#0000097&#0000115&#0000099&#0000114&#0000105&#0000112&#0000116&#0000058alert(1)\">x</a>",
};

// Texts that run nothing by themselves, but would once a filter or the page
// around them read them otherwise than a browser: they must come out inert
// all the same.
const char* const kEvasions[] = {
    "<scr<script>ipt>alert(1)</script>",
    "<!--<img src=x onerror=alert(1)>-->",
    "</x title=\"><img src=x onerror=alert(1)>\">",
    "<img src=x onerror=alert(1)",
    "<a title='x' onclick",
    "<select><option><img src=x onerror=alert(1)></option></select>",
};

// Walks what html5lib builds from each document of a file (one per line,
// with "\n" written as "\\n") and names any construct that could run.
constexpr char kBrowserOracle[] = R"PY(
import sys, re, html5lib
URL = {"href", "src", "action", "formaction", "data", "codebase", "cite", "background", "lowsrc", "dynsrc",
       "poster", "xlink:href", "srcset", "longdesc", "usemap", "profile", "classid", "archive", "code", "icon",
       "manifest", "ping", "datasrc"}
ACTIVE = {"script", "iframe", "frame", "frameset", "object", "embed", "applet", "base", "meta", "link", "portal",
          "noscript", "xmp", "noembed", "plaintext", "textarea", "title"}
def css_bad(text):
    t = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    t = re.sub(r"\\([0-9a-fA-F]{1,6})\s?", lambda m: chr(int(m.group(1), 16)), t)
    t = re.sub(r"\\(.)", r"\1", t)
    t = re.sub(r"[\x00-\x20\x7f]", "", t).lower()
    return any(d in t for d in ("expression(", "javascript:", "vbscript:", "-moz-binding", "behavior", "@import", "url("))
def url_bad(value):
    v = re.sub(r"[\x00-\x20\x7f]", "", value).lower()
    return v.startswith(("javascript:", "vbscript:", "livescript:")) or (v.startswith("data:") and not v.startswith("data:image/"))
bad = []
for number, line in enumerate(open(sys.argv[1], encoding="latin-1").read().split("\n")):
    doc = html5lib.parse(line.replace("\\n", "\n"), namespaceHTMLElements=False)
    for element in doc.iter():
        if not isinstance(element.tag, str):
            continue
        tag = element.tag
        if tag.startswith("{"):
            bad.append("%d: foreign element %s" % (number, tag))
            continue
        if tag.lower() in ACTIVE:
            bad.append("%d: element %s" % (number, tag))
        if tag.lower() == "style" and css_bad(element.text or ""):
            bad.append("%d: style element" % number)
        for name, value in element.attrib.items():
            name = name if isinstance(name, str) else name[1]
            lower = name.lower()
            if lower.startswith("on"):
                bad.append("%d: event handler %s" % (number, name))
            if lower in URL and url_bad(value):
                bad.append("%d: script address in %s" % (number, name))
            if lower == "style" and css_bad(value):
                bad.append("%d: style attribute" % number)
print("\n".join(bad))
)PY";

// Runs the same oracle twice. The raw vectors come first and each must be reported, which proves
// that the oracle can see what the vector does; only then does an empty report on the neutralised
// output mean anything. Without the first run, a vector that html5lib reads as harmless would pass
// unnoticed.
TEST(HtmlNeutraliser, ABrowserFindsNothingThatRunsInTheNeutralisedVectors)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "python3 is not installed";
    // Python can be installed without the html5lib package, so the import is tried separately.
    // That way a missing package skips the test and is not mistaken for a failure of the oracle.
    ToolResult probe = RunTool({"/usr/bin/python3", "-c", "import html5lib"});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "python3-html5lib is not installed";
    TempFolder folder;
    // Holds the untouched vectors one per line, so the line number the oracle prints is the index
    // in kVectors.
    std::string raw;
    // Holds the neutralised vectors in the same order, followed by the neutralised evasions. A
    // number from std::size(kVectors) upwards therefore points into kEvasions.
    std::string safe;
    // Writes a line break inside a vector as a backslash and an "n", which the oracle turns back
    // before parsing. Otherwise a vector such as the one with "onmouseover" on a line of its own
    // would be split into several documents, and the numbers of those after it would shift.
    auto oneLine = [](std::string text) {
        // The replacement is two characters long, so the search goes on two further, right behind
        // it.
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
            text.replace(at, 1, "\\n");
        return text;
    };
    for (const char* vector : kVectors) {
        // The escape is applied after neutralising in the line below, never before, so the
        // neutraliser sees the real line breaks.
        raw += oneLine(vector) + "\n";
        safe += oneLine(Neutralised(vector)) + "\n";
    }
    // The evasions are added to the neutralised text only. They run nothing by themselves, so the
    // demand that the oracle reports each raw vector could not be made of them.
    for (const char* vector : kEvasions)
        safe += oneLine(Neutralised(vector)) + "\n";
    // The oracle splits at line breaks, so the one behind the last vector would add an empty
    // document to the count.
    raw.pop_back();
    safe.pop_back();
    // The oracle sees the danger in the vectors themselves ...
    ToolResult before = RunTool({"/usr/bin/python3", "-c", kBrowserOracle, folder.Write("raw.txt", raw)}, 60000);
    // A failed run would leave an incomplete report and make the loop below blame the vectors.
    ASSERT_EQ(before.exitCode, 0) << before.output;
    for (size_t i = 0; i < std::size(kVectors); ++i)
        EXPECT_NE(("\n" + before.output).find("\n" + std::to_string(i) + ": "), std::string::npos)
            << "not a vector: " << kVectors[i];
    // ... and none in what came out.
    ToolResult after = RunTool({"/usr/bin/python3", "-c", kBrowserOracle, folder.Write("safe.txt", safe)}, 60000);
    // The exit code is checked first, so that an oracle that broke off is reported with its own
    // error output.
    ASSERT_EQ(after.exitCode, 0) << after.output;
    // Printing an empty list of findings still writes one line break, so this is the report with
    // no findings. On failure the neutralised documents are printed too, and the number at the
    // start of a finding, counted from 0, gives the line to look at.
    EXPECT_EQ(after.output, "\n") << safe;
}

}  // namespace
