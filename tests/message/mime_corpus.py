#!/usr/bin/python3
"""Writes generated messages and the field values python's email package
(policy compat32) reads from them, for the MIME entity comparison test.

Usage: mime_corpus.py FOLDER COUNT   (generate COUNT messages)
       mime_corpus.py --read FOLDER  (read the msg_NNNN.eml already there)
       mime_corpus.py --structure FOLDER COUNT  (multipart messages, see below)
       mime_corpus.py --read-structure FOLDER  (the structure of the msg_NNNN.eml there)

FOLDER gets msg_NNNN.eml files and expected.txt with one line per value:
"NNNN <tab> key <tab> hex of the value's bytes", or "-" for no value.
Keys: subject, from, to, message-id, date, x-note, received (first of
each, leading blanks dropped); content-type (raw), boundary, media-type,
charset (non-multipart only); cte (trimmed of blanks and ';'),
disposition; body (non-multipart only); count (header fields).
"""
import base64
import email
import email.policy
import os
import quopri
import random
import sys

rng = random.Random(20261214)

WORDS = [b"hello", b"world", b"report", b"quarterly", b"Re:", b"AW:", b"=?utf-8?q?caf=C3=A9?=",
         b"=?iso-8859-1?b?SGFsbG8=?=", b"caf\xc3\xa9", b"na\xefve", b"x;y", b"a=b", b"(comment)",
         b"<angle@brackets>", b"\"quoted text\"", b"tab\there", b"100%", b"--dashes--"]


def words(count):
    return b" ".join(rng.choice(WORDS) for _ in range(count))


def folded(value, eol):
    """Folds a value at blanks now and then, continuing with a blank or TAB."""
    parts = value.split(b" ")
    out = parts[0]
    for part in parts[1:]:
        if rng.random() < 0.25:
            out += eol + rng.choice([b" ", b"\t", b"  "]) + part
        else:
            out += b" " + part
    return out


def name_case(name):
    pick = rng.random()
    if pick < 0.15:
        return name.upper()
    if pick < 0.3:
        return name.lower()
    return name


def content_type():
    """A Content-Type value and the boundary of a multipart one (else None)."""
    kind = rng.randrange(12)
    boundary = rng.choice([b"==_b", b"----=_Part_1_2.3", b"simple", b"b'(x)+,_./:=?", b"Apple-Mail-42"])
    boundary += str(rng.randrange(1000)).encode()
    quote = rng.random() < 0.5
    shown = b'"' + boundary + b'"' if quote else boundary
    if b"'" in boundary or b"(" in boundary or b"/" in boundary or b":" in boundary or b"=" in boundary or b"?" in boundary:
        shown = b'"' + boundary + b'"'
    if kind < 4:
        sub = rng.choice([b"mixed", b"alternative", b"related", b"signed", b"report"])
        before = rng.choice([b"", b" report-type=delivery-status;", b' protocol="application/pgp-signature";'])
        after = rng.choice([b"", b"; charset=utf-8", b'; type="text/html"'])
        sep = rng.choice([b" ", b"\r\n\t", b"\r\n "])
        word = rng.choice([b"boundary", b"Boundary", b"BOUNDARY"])
        return b"multipart/" + sub + b";" + before + sep + word + b"=" + shown + after, boundary
    if kind < 8:
        charset = rng.choice([b"utf-8", b"ISO-8859-1", b"us-ascii", b"windows-1252", b"koi8-r"])
        if rng.random() < 0.4:
            charset = b'"' + charset + b'"'
        extra = rng.choice([b"", b"; format=flowed", b"; delsp=yes; format=flowed"])
        first = rng.choice([b"", b"; format=flowed"])
        return rng.choice([b"text/plain", b"text/html", b"TEXT/Plain"]) + first + b"; charset=" + charset + extra, None
    if kind < 10:
        return rng.choice([b"image/png", b"application/octet-stream", b"application/pdf",
                           b"message/rfc822", b"application/ms-tnef", b"text/calendar"]) + \
            rng.choice([b"", b'; name="file.jpg"', b"; name=report.pdf"]), None
    return None, None


def message(index):
    eol = b"\r\n" if rng.random() < 0.7 else b"\n"
    fields = []
    names = [b"Received", b"Subject", b"From", b"To", b"Message-ID", b"Date", b"X-Note", b"MIME-Version"]
    rng.shuffle(names)
    for name in names:
        if rng.random() < 0.25:
            continue
        if name == b"MIME-Version":
            value = b"1.0"
        elif name == b"Date":
            value = b"Mon, 14 Dec 2026 20:%02d:00 +0000" % rng.randrange(60)
        elif name == b"Message-ID":
            value = b"<%d.%d@example.test>" % (index, rng.randrange(10**6))
        else:
            value = words(rng.randrange(1, 8))
        for _ in range(rng.choice([1, 1, 1, 2])):  # duplicates: the first is read
            blank = rng.choice([b" ", b" ", b"", b"\t", b"  "])
            fields.append(name_case(name) + b":" + blank + folded(value, eol))
            value = words(2)
    ctype, boundary = content_type()
    if ctype is not None:
        blank = rng.choice([b" ", b"", b"\t"])
        fields.insert(rng.randrange(len(fields) + 1), name_case(b"Content-Type") + b":" + blank +
                      ctype.replace(b"\r\n", eol))
    if rng.random() < 0.5:
        cte = rng.choice([b"7bit", b"8bit", b"base64", b"Quoted-Printable", b"binary", b"x-uuencode"])
        cte = rng.choice([b" ", b""]) + cte + rng.choice([b"", b" ", b";"])
        fields.insert(rng.randrange(len(fields) + 1), name_case(b"Content-Transfer-Encoding") + b":" + cte)
    if rng.random() < 0.3:
        disposition = rng.choice([b"inline", b"attachment", b'attachment;' + eol + b'\tfilename="r\xc3\xa9sum\xc3\xa9.pdf"'])
        fields.insert(rng.randrange(len(fields) + 1), name_case(b"Content-Disposition") + b": " + disposition)
    if not fields:
        fields.append(b"X-Only: one")
    header = eol.join(fields)
    shape = rng.randrange(10)
    if shape == 0:
        return header + eol  # no blank line, no body
    if shape == 1:
        return header  # not even a final line break
    body = eol.join(words(rng.randrange(0, 12)) for _ in range(rng.randrange(0, 6)))
    if shape == 2:
        body = eol + body  # the body begins with a blank line
    if boundary is not None:
        body = b"preamble" + eol + b"--" + boundary + eol + eol + b"part" + eol + b"--" + boundary + b"--" + eol
    return header + eol + eol + body


def raw(value):
    return value.encode("utf-8", "surrogateescape")


def first(msg, name):
    for key, value in msg.raw_items():
        if key.lower() == name:
            return raw(value)
    return None


def write_expected(out, index, key, value):
    out.write("%04d\t%s\t%s\n" % (index, key, "-" if value is None else value.hex()))


def describe(out, index, data):
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    for key in ["subject", "from", "to", "message-id", "date", "x-note", "received"]:
        write_expected(out, index, key, first(msg, key))
    ctype = first(msg, "content-type")
    write_expected(out, index, "content-type", ctype)
    if ctype is not None:
        write_expected(out, index, "media-type", msg.get_content_type().encode())
        boundary = msg.get_boundary()
        write_expected(out, index, "boundary", None if boundary is None else raw(boundary))
        if msg.get_content_maintype() != "multipart":
            charset = msg.get_param("charset")
            write_expected(out, index, "charset", None if charset is None else raw(charset))
    cte = first(msg, "content-transfer-encoding")
    write_expected(out, index, "cte", None if cte is None else cte.strip(b" \t\r\n;"))
    write_expected(out, index, "disposition", first(msg, "content-disposition"))
    if not msg.is_multipart():
        write_expected(out, index, "body", raw(msg._payload))
    write_expected(out, index, "count", str(len(msg.keys())).encode())


ATTACHMENTS = [
    (b"application/pdf", b'; name="report.pdf"', b"", b"%PDF-1.4 report"),
    (b"application/octet-stream", b"; name=data.bin; x-extra=1", b"", bytes(range(256))),
    (b"text/plain", b"", b"attachment; filename=\"notes.txt\"", b"line one\r\nline two"),
    (b"image/jpeg", b"; name=photo.jpg", b"inline", b"\xff\xd8\xff\xe0jpeg"),
    (b"application/zip", b"", b"attachment;\r\n\tfilename=archive.zip", b"PK\x03\x04zip"),
    (b"text/csv", b'; name="=?utf-8?q?caf=C3=A9.csv?="', b"", b"a,b\r\n1,2"),
    (b"application/msword", b"", b"attachment", b"doc bytes"),
]


def encoded(data, cte, eol):
    if cte == b"base64":
        return base64.encodebytes(data).replace(b"\n", eol).rstrip(eol)
    if cte == b"quoted-printable":
        return quopri.encodestring(data).replace(b"\n", eol)
    return data.replace(b"\r\n", eol)


def leaf(eol, in_related):
    """A leaf part: text bodies, named attachments, or a picture with a Content-ID."""
    pick = rng.randrange(6)
    if in_related and pick < 2:
        headers = [b"Content-Type: image/png", b"Content-ID: <img%d@x>" % rng.randrange(1000),
                   b"Content-Transfer-Encoding: base64"]
        return headers, encoded(b"\x89PNG\r\n\x1a\n" + bytes(rng.randrange(256) for _ in range(30)), b"base64", eol)
    if pick < 3:
        ctype = rng.choice([b"text/plain; charset=utf-8", b"text/html; charset=iso-8859-1"])
        cte = rng.choice([b"7bit", b"quoted-printable", b"base64"])
        text = eol.join(words(rng.randrange(1, 10)) for _ in range(rng.randrange(1, 4)))
        if cte == b"quoted-printable":  # short: no soft line breaks
            text = rng.choice([b"caf\xc3\xa9 = tax", b"na\xefve 100% =", b"tab\there"])
        return [b"Content-Type: " + ctype, b"Content-Transfer-Encoding: " + cte], encoded(text, cte, eol)
    media, params, disposition, data = rng.choice(ATTACHMENTS)
    cte = b"base64"
    headers = [b"Content-Type: " + media + params.replace(b"\r\n", eol), b"Content-Transfer-Encoding: " + cte]
    if disposition:
        headers.append(b"Content-Disposition: " + disposition.replace(b"\r\n", eol))
    return headers, encoded(data, cte, eol)


def entity(eol, depth, in_related):
    """Header lines and body of a part: a multipart down to depth 3, else a leaf."""
    if depth < 3 and rng.random() < 0.45:
        sub = rng.choice([b"mixed", b"mixed", b"alternative", b"related"])
        boundary = b"=_%d_%s" % (depth, rng.choice([b"a", b"b--c", b"Part.1"]))
        headers = [b"Content-Type: multipart/" + sub + b"; boundary=\"" + boundary + b"\""]
        body = rng.choice([b"", b"This is a multi-part message." + eol])
        for _ in range(rng.randrange(1, 4)):
            child_headers, child_body = entity(eol, depth + 1, sub == b"related")
            body += b"--" + boundary + eol + eol.join(child_headers) + eol + eol + child_body + eol
        body += b"--" + boundary + b"--" + eol + rng.choice([b"", b"epilogue" + eol])
        return headers, body
    return leaf(eol, in_related)


def structured(index):
    eol = b"\r\n" if rng.random() < 0.8 else b"\n"
    headers, body = entity(eol, 0, False)
    top = [b"Subject: structure %d" % index, b"MIME-Version: 1.0"] + headers
    return eol.join(top) + eol + eol + body


def describe_structure(out, index, data):
    """Per leaf, in walk order: its path of child indexes, media type, file
    name and decoded body; then the paths of the attachments, searched among
    the message's children and below mixed multiparts, as a disposition or a
    file name marks them."""
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    found = []

    def visit(part, path, searched):
        if part.is_multipart():
            inside = searched and (not path or part.get_content_subtype() == "mixed")
            for number, child in enumerate(part.get_payload()):
                visit(child, path + [number], inside)
            return
        name = ".".join(str(n) for n in path) or "top"
        out.write("%04d\t%s\ttype\t%s\n" % (index, name, part.get_content_type().encode().hex()))
        filename = part.get_filename()
        out.write("%04d\t%s\tfilename\t%s\n" % (index, name, "-" if filename is None else raw(filename).hex()))
        out.write("%04d\t%s\tbody\t%s\n" % (index, name, (part.get_payload(decode=True) or b"").hex()))
        attached = (part.get("Content-Disposition", "").lower().startswith("attachment")
                    or part.get_filename() is not None)
        if searched and attached:
            found.append(name)

    visit(msg, [], True)
    out.write("%04d\t-\tattachments\t%s\n" % (index, " ".join(found).encode().hex()))


def generate(folder, count, listing, make, describe_one):
    """Writes count messages made by make and what describe_one reads of them."""
    with open(folder + "/" + listing, "w") as out:
        for index in range(count):
            data = make(index)
            with open(folder + "/msg_%04d.eml" % index, "wb") as eml:
                eml.write(data)
            describe_one(out, index, data)


def main():
    if sys.argv[1] == "--structure":
        generate(sys.argv[2], int(sys.argv[3]), "structure.txt", structured, describe_structure)
        return
    if sys.argv[1] in ("--read", "--read-structure"):
        folder = sys.argv[2]
        structure = sys.argv[1] == "--read-structure"
        names = sorted(name for name in os.listdir(folder) if name.startswith("msg_"))
        with open(folder + ("/structure.txt" if structure else "/expected.txt"), "w") as out:
            for name in names:
                with open(folder + "/" + name, "rb") as eml:
                    (describe_structure if structure else describe)(out, int(name[4:8]), eml.read())
        return
    generate(sys.argv[1], int(sys.argv[2]), "expected.txt", message, describe)


if __name__ == "__main__":
    main()
