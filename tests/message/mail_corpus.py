#!/usr/bin/python3
"""A corpus of messages as they lie on disk, in LF and CR LF form, and the
comparison of quarn's reading of them with python3's email package.

Usage: mail_corpus.py generate FOLDER COUNT
       mail_corpus.py read FOLDER
       mail_corpus.py compare FOLDER [SHOWN]

generate writes COUNT messages, each twice: NNNN.crlf.eml and NNNN.lf.eml
(the same bytes with every CR LF written as LF). About two thirds are made by
python's email package (EmailMessage with policy.default, and the compat32
MIME classes with Header objects in many charsets); the rest are written by
hand in the odd forms real mail has: parts without header lines,
quoted-printable soft breaks, folded subjects, quoted-string display names,
quoted local parts, encoded words in Japanese, Chinese and Korean charsets
and in an unknown one. python.txt gets python's reading of the CR LF form:
"NNNN <tab> key <tab> hex of the value".

read writes python.txt for the NNNN.crlf.eml files already in FOLDER.

compare reads python.txt and ours.txt (written by the test that imports the
files: "NNNN <tab> form <tab> key <tab> hex") and prints the agreement: how
often quarn reads the LF and the CR LF form alike, and how often each key
agrees with python, per form; then the first SHOWN differences (default 10).
Its last line is "total N lf-crlf N python-lf N python-crlf N".

Keys: subject (decoded to UTF-8), from ("name|address", the name as
written, quotes removed), to and cc (the addresses, blank-separated), and
per leaf part "type PATH" and "body PATH" (the decoded content; PATH as
"0.1", "top" for a single part).

Before comparing, both readings are brought to the system's deliberate
choices, so that only faults remain: a subject loses every CR LF TAB fold
and keeps the blanks between adjacent encoded words (python decodes each
word on its own here); runs of blanks, tabs and line breaks count as one
blank; a display name that repeats the address counts as none; text bodies
compare with LF line ends.
"""
import base64
import email
import email.charset
import email.policy
import email.utils
import os
import quopri
import random
import re
import sys
from email.header import Header, decode_header
from email.headerregistry import Address
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

rng = random.Random(20261215)

# Text that each charset holds, and the python codec name for it.
TEXTS = {
    "utf-8": ["café crème", "Grüße aus Köln", "Ελληνικά", "日本語のテキスト", "中文邮件", "한국어 메일", "naïve – “quoted”"],
    "iso-8859-1": ["café crème", "Grüße aus Köln", "señor niño"],
    "iso-8859-2": ["Zażółć gęślą jaźń", "Příliš žluťoučký kůň"],
    "koi8-r": ["Привет мир", "Съешь же ещё этих булок"],
    "windows-1251": ["Привет мир", "Добрый день"],
    "iso-2022-jp": ["日本語のテキスト", "こんにちは世界", "会議のお知らせ"],
    "shift_jis": ["日本語のテキスト", "会議のお知らせ"],
    "euc-jp": ["日本語のテキスト", "こんにちは"],
    "gbk": ["中文邮件", "你好世界", "会议通知"],
    "gb2312": ["中文邮件", "你好世界"],
    "big5": ["繁體中文", "會議通知", "你好世界"],
    "euc-kr": ["한국어 메일", "안녕하세요"],
}
ASCII_WORDS = ["hello", "report", "quarterly", "meeting", "Re:", "Fwd:", "about", "the", "plan", "(draft)",
               "100%", "a=b", "x_y", "--", "update"]
# No apostrophe in a name: the system reads apostrophes in To and Cc as
# quotes ('Doe, John' <j@example.com>), on purpose, where python does not.
NAMES = ["Ann Smith", "Doe, John", "Joe Q. Public", "Pete \"the\" Ace", "Ünal Öz", "山田太郎", "Smith, A. (Sales)",
         "José"]


def ascii_words(count):
    return " ".join(rng.choice(ASCII_WORDS) for _ in range(count))


def subject_text(charset):
    pieces = [ascii_words(rng.randrange(0, 4)), rng.choice(TEXTS[charset]), ascii_words(rng.randrange(0, 3))]
    if rng.random() < 0.3:  # long: python folds it over several encoded words
        pieces.append(rng.choice(TEXTS[charset]) * rng.randrange(2, 5))
    return " ".join(p for p in pieces if p)


def address(index):
    local = rng.choice(["ann", "john.doe", "x.y+tag", "info", "a_b"])
    domain = rng.choice(["example.com", "mail.example.org", "sub.example.co.uk"])
    return "%s%d@%s" % (local, index, domain)


def body_text(lines):
    out = []
    for _ in range(lines):
        line = ascii_words(rng.randrange(1, 14))
        if rng.random() < 0.3:
            line += " " + rng.choice(TEXTS["utf-8"])
        if rng.random() < 0.15:  # long enough for quoted-printable soft breaks
            line = (line + " ") * rng.randrange(3, 8)
        out.append(line)
    if rng.random() < 0.2:
        out.insert(rng.randrange(len(out) + 1), "")
    return "\n".join(out) + "\n"


def attachment_bytes():
    return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 400)))


def made_modern(index):
    """EmailMessage, policy.default: UTF-8 encoded words, Address objects."""
    msg = EmailMessage()
    msg["Subject"] = subject_text("utf-8") if rng.random() < 0.8 else ascii_words(rng.randrange(1, 20))
    msg["From"] = Address(rng.choice(NAMES), addr_spec=address(index))
    msg["To"] = [Address(rng.choice(NAMES) if rng.random() < 0.5 else "", addr_spec=address(index + n))
                 for n in range(rng.randrange(1, 4))]
    if rng.random() < 0.4:
        msg["Cc"] = Address(addr_spec=address(index + 7))
    msg["Message-ID"] = "<%d.modern@example.test>" % index
    text = body_text(rng.randrange(1, 8))
    cte = rng.choice(["7bit", "8bit", "quoted-printable", "base64"])
    if cte == "7bit":
        text = text.encode("ascii", "replace").decode()
    msg.set_content(text, cte=cte)
    if rng.random() < 0.4:
        msg.add_alternative("<p>%s</p>\n" % ascii_words(8), subtype="html",
                            cte=rng.choice(["quoted-printable", "base64"]))
    for _ in range(rng.randrange(0, 3)):
        msg.add_attachment(attachment_bytes(), maintype="application", subtype="octet-stream",
                           filename="file%d.bin" % rng.randrange(100))
    return msg.as_bytes(policy=email.policy.default.clone(linesep="\n"))


def made_classic(index):
    """The compat32 MIME classes, with headers in the charsets of TEXTS."""
    charset = rng.choice(sorted(TEXTS))
    body_charset = rng.choice(["utf-8", "iso-8859-1", "us-ascii"])
    text = body_text(rng.randrange(1, 6))
    if body_charset != "utf-8":
        text = text.encode(body_charset, "replace").decode(body_charset)
    if body_charset == "utf-8" and rng.random() < 0.5:
        qp = email.charset.Charset("utf-8")
        qp.body_encoding = email.charset.QP
        part = MIMEText("", "plain")
        part.set_payload(text, qp)
    else:
        part = MIMEText(text, rng.choice(["plain", "html"]), body_charset)
    if rng.random() < 0.5:
        msg = MIMEMultipart(rng.choice(["mixed", "alternative"]))
        msg.attach(part)
        for _ in range(rng.randrange(1, 3)):
            attachment = MIMEApplication(attachment_bytes())
            attachment.add_header("Content-Disposition", "attachment", filename="a%d.dat" % rng.randrange(100))
            msg.attach(attachment)
    else:
        msg = part
    msg["Subject"] = Header(subject_text(charset), charset)
    if rng.random() < 0.5:
        name = rng.choice(NAMES + TEXTS[charset])
        try:  # python writes some charsets in another (EUC-JP as ISO-2022-JP)
            msg["From"] = email.utils.formataddr((name, address(index)), charset)
        except UnicodeEncodeError:
            msg["From"] = email.utils.formataddr((name, address(index)), "utf-8")
    else:
        msg["From"] = "%s <%s>" % (Header(rng.choice(TEXTS[charset]), charset).encode(), address(index))
    msg["To"] = ", ".join(address(index + n) for n in range(rng.randrange(1, 4)))
    msg["Message-ID"] = "<%d.classic@example.test>" % index
    data = msg.as_bytes(policy=email.policy.compat32.clone(linesep="\n"))
    # python names these two charsets after its codecs in encoded words; mail
    # carries their MIME names.
    return data.replace(b"=?big5_tw?", b"=?big5?").replace(b"=?eucgb2312_cn?", b"=?gb2312?")


def encoded_word(text, charset, kind="B"):
    data = text.encode(charset if charset != "x-unknown-charset" else "ascii")
    if kind == "B":
        return "=?%s?B?%s?=" % (charset, base64.b64encode(data).decode())
    quoted = "".join(chr(b) if (0x30 <= b < 0x7F and chr(b) not in "=?_") else "=%02X" % b for b in data)
    return "=?%s?Q?%s?=" % (charset, quoted)


ODD_ADDRESSES = [
    '"" Angles " Puglisi" <a%d@b.example>',
    '<"Books@Books"@x%d.example>',
    '"Books@Books"@x%d.example',
    '"a b" "c" <x%d@y.example>',
    '"Joe Q. Public" <"john q"@example%d.com>',
    '"john q"@example%d.com',
    'Ann "the" Smith <ann%d@example.com>',
    '"quote \\" inside" <q%d@example.com>',
    '"a\\"b"@x%d.example',
]


def made_odd(index):
    """Forms written by hand: the cases python's generator never writes."""
    eol = "\n"
    kind = rng.randrange(6)
    charset = rng.choice(["iso-2022-jp", "gbk", "big5", "euc-kr", "shift_jis", "gb2312", "koi8-r", "utf-8"])
    words = [encoded_word(rng.choice(TEXTS[charset]), charset, rng.choice("BQ")) for _ in range(rng.randrange(1, 3))]
    subject = " ".join(words)
    if rng.random() < 0.3:
        subject = ascii_words(2) + rng.choice([eol + "\t", eol + " "]) + subject
    if rng.random() < 0.2:
        subject += " " + encoded_word("abc", "x-unknown-charset")
    if rng.random() < 0.2:
        subject = encoded_word("café", "iso-8859-1", "Q") + " " + encoded_word("日本", "iso-2022-jp")
    header = [
        "From: " + rng.choice(ODD_ADDRESSES) % index,
        "To: " + ", ".join(rng.choice(ODD_ADDRESSES) % (index + n) for n in range(rng.randrange(1, 3))),
        "Subject: " + subject,
        "Message-ID: <%d.odd@example.test>" % index,
        "MIME-Version: 1.0",
    ]
    long_line = " ".join(ascii_words(6) + " café" for _ in range(6))
    soft = quopri.encodestring(long_line.encode()).decode().rstrip("\n")
    if kind == 0:  # a part without header lines, its first paragraph kept
        header.append('Content-Type: multipart/mixed; boundary="b%d"' % index)
        body = ("preamble\n--b{0}\n\nfirst paragraph of {0}\nstill first\n\nsecond paragraph\n"
                "--b{0}\nContent-Type: text/plain\n\nsecond part\n--b{0}--\n").format(index)
    elif kind == 1:  # quoted-printable with soft breaks
        header += ["Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable"]
        body = soft + "\nnext line=3D ok\n"
    elif kind == 2:  # both in a multipart
        header.append('Content-Type: multipart/alternative; boundary="=_alt%d"' % index)
        body = ("--=_alt{0}\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n"
                "\n{1}\n--=_alt{0}\n\nno header lines here\n\nmore\n--=_alt{0}--\n").format(index, soft)
    elif kind == 3:  # a base64 body in short lines
        data = body_text(4).encode()
        encoded = base64.b64encode(data).decode()
        header += ["Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: base64"]
        body = "\n".join(re.findall(".{1,%d}" % rng.choice([60, 76]), encoded)) + "\n"
    elif kind == 4:  # a subject folded over several lines
        header[2] = "Subject: " + ascii_words(3) + "\n\t" + ascii_words(2) + "\n " + subject
        header += ["Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit"]
        body = body_text(3)
    else:  # body text in the subject's charset
        text = rng.choice(TEXTS[charset])
        header += ["Content-Type: text/plain; charset=" + charset, "Content-Transfer-Encoding: base64"]
        body = base64.encodebytes(text.encode(charset)).decode()
    return (eol.join(header) + eol + eol + body).encode("utf-8")


def made(index):
    pick = rng.random()
    if pick < 0.35:
        return made_modern(index)
    if pick < 0.7:
        return made_classic(index)
    return made_odd(index)


# --- python's reading -------------------------------------------------------

WORD = re.compile(r"=\?([^?]*)\?([QqBb])\?(.*?)\?=")


def decode_words(value):
    """Each encoded word decoded on its own, the text between kept; a word
    in a charset python does not know stays as written."""
    def one(match):
        ((data, charset),) = decode_header(match.group(0))
        try:
            return data.decode(charset)
        except (LookupError, UnicodeDecodeError):
            return match.group(0)
    return WORD.sub(one, value)


def write(out, index, key, value):
    out.write("%04d\t%s\t%s\n" % (index, key, "-" if value is None else value.hex()))


def read_python(index, data, out):
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    subject = msg.get("Subject")
    if subject is not None:
        subject = decode_words(str(subject).replace("\r\n\t", "")).encode("utf-8", "surrogateescape")
    write(out, index, "subject", subject)
    from_values = email.utils.getaddresses(msg.get_all("From", []))
    if from_values:
        name, addr = from_values[0]
        write(out, index, "from", (name + "|" + addr).encode("utf-8", "surrogateescape"))
    else:
        write(out, index, "from", None)
    for field in ("To", "Cc"):
        addresses = [addr for _, addr in email.utils.getaddresses(msg.get_all(field, [])) if addr]
        write(out, index, field.lower(), " ".join(addresses).encode("utf-8", "surrogateescape"))

    def visit(part, path):
        if part.is_multipart():
            for number, child in enumerate(part.get_payload()):
                visit(child, path + [number])
            return
        name = ".".join(str(n) for n in path) or "top"
        write(out, index, "type " + name, part.get_content_type().encode())
        write(out, index, "body " + name, part.get_payload(decode=True) or b"")

    visit(msg, [])


def generate(folder, count):
    with open(folder + "/python.txt", "w") as out:
        for index in range(count):
            lf = made(index)
            crlf = lf.replace(b"\n", b"\r\n")
            for form, data in (("lf", lf), ("crlf", crlf)):
                with open("%s/%04d.%s.eml" % (folder, index, form), "wb") as eml:
                    eml.write(data)
            read_python(index, crlf, out)


# --- comparison -----------------------------------------------------------------

def read_listing(path, with_form):
    values = {}
    with open(path) as listing:
        for line in listing:
            fields = line.rstrip("\n").split("\t")
            value = None if fields[-1] == "-" else bytes.fromhex(fields[-1])
            key = tuple(fields[:-1])
            values[key] = value
    return values


def normal(key, value, types):
    """The value brought to the deliberate choices (see the module text)."""
    if value is None:
        return None
    if key == "subject":
        return re.sub(rb"[ \t\r\n]+", b" ", value).strip()
    if key == "from":
        name, _, addr = value.partition(b"|")
        if name == addr:
            name = b""
        return re.sub(rb"[ \t\r\n]+", b" ", name).strip() + b"|" + addr
    if key.startswith("body "):
        path = key[5:]
        text = types.get(path, b"").startswith(b"text/")
        if text:
            value = value.replace(b"\r\n", b"\n")
    return value


def compare(folder, shown):
    python = read_listing(folder + "/python.txt", False)
    ours = read_listing(folder + "/ours.txt", True)
    by_message = {}
    for (index, key), value in python.items():
        by_message.setdefault(index, {})[key] = value
    ours_by = {}
    for (index, form, key), value in ours.items():
        ours_by.setdefault((index, form), {})[key] = value
    total = len(by_message)
    same_forms = 0
    agree = {"lf": 0, "crlf": 0}
    per_key = {"lf": {}, "crlf": {}}
    differences = []
    for index in sorted(by_message):
        reference = by_message[index]
        types = {key[5:]: value for key, value in reference.items() if key.startswith("type ")}
        read = {}
        for form in ("lf", "crlf"):
            values = ours_by.get((index, form), {})
            read[form] = {key: normal(key, value, types) for key, value in values.items()}
            ok = True
            keys = sorted(set(reference) | set(read[form]))
            for key in keys:
                group = key.split(" ")[0]
                expected = normal(key, reference.get(key), types)
                got = read[form].get(key)
                counts = per_key[form].setdefault(group, [0, 0])
                counts[1] += 1
                if expected == got:
                    counts[0] += 1
                    continue
                ok = False
                differences.append("%s %s %s\n    python %r\n    quarn  %r" % (index, form, key, expected, got))
            agree[form] += ok
        same_forms += read["lf"] == read["crlf"]
    print("messages: %d, each in LF and CR LF form" % total)
    print("quarn reads both forms alike: %d of %d" % (same_forms, total))
    for form in ("lf", "crlf"):
        print("%s form: %d of %d messages agree with python on every key" % (form.upper(), agree[form], total))
        print("   " + ", ".join("%s %d/%d" % (group, counts[0], counts[1])
                               for group, counts in sorted(per_key[form].items())))
    for line in differences[:shown]:
        print(line)
    print("total %d lf-crlf %d python-lf %d python-crlf %d" % (total, same_forms, agree["lf"], agree["crlf"]))


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "generate":
        generate(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) >= 3 and sys.argv[1] == "read":
        folder = sys.argv[2]
        with open(folder + "/python.txt", "w") as out:
            for name in sorted(os.listdir(folder)):
                if name.endswith(".crlf.eml"):
                    with open(folder + "/" + name, "rb") as eml:
                        read_python(int(name[:4]), eml.read(), out)
    elif len(sys.argv) >= 3 and sys.argv[1] == "compare":
        compare(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 10)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
