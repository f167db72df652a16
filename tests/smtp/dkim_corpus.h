// Messages with DKIM signatures made by real signers, and the key records
// that go with them, written into a folder by a python3 script: a fresh
// RSA key (openssl), messages signed with it by python3-dkim and by
// opendkim-testmsg (some altered after signing, some under selectors whose
// records are revoked, broken or missing), and python3-dkim's own signed
// test messages with the records its test suite serves for them. Each
// message is "<case>.eml"; "records.txt" holds one "<name>\t<record>" line
// per key record to publish.
#pragma once

#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"

#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

inline constexpr char kDKIMPython[] = "/usr/bin/python3";
inline constexpr char kDKIMTestData[] = "/usr/lib/python3/dist-packages/dkim/tests/data/";
inline constexpr char kOpenDKIMTestMsg[] = "/usr/sbin/opendkim-testmsg";

inline constexpr char kDKIMCorpusScript[] = R"PY(
import base64, os, subprocess, sys
import dkim
from dkim.tests.test_dkim import TestSignAndVerify

out = sys.argv[1]
key_path = os.path.join(out, "key.pem")
subprocess.run(["openssl", "genrsa", "-out", key_path, "2048"], check=True, capture_output=True)
der = subprocess.run(["openssl", "rsa", "-in", key_path, "-pubout", "-outform", "DER"],
                     check=True, capture_output=True).stdout
key = open(key_path, "rb").read()
record = "v=DKIM1; k=rsa; p=" + base64.b64encode(der).decode()
records = {
    "sel._domainkey.sign.test": record,
    "tm._domainkey.sign.test": record,
    "revoked._domainkey.sign.test": "v=DKIM1; k=rsa; p=",
    "broken._domainkey.sign.test": "v=DKIM1; k=rsa; p=MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDk",
    "other._domainkey.sign.test": "v=DKIM2; k=rsa; p=" + base64.b64encode(der).decode(),
}
message = (b"From: Alice <alice@sign.test>\r\nTo: bob@example.test\r\nSubject: Hello\r\n"
           b"Date: Mon, 01 Jan 2024 00:00:00 +0000\r\nMessage-ID: <1@sign.test>\r\n\r\n"
           b"Body line one.\r\nBody line two.\r\n")

def sign(text, selector, **options):
    return dkim.sign(text, selector, b"sign.test", key, **options) + text

def write(name, text):
    with open(os.path.join(out, name + ".eml"), "wb") as f:
        f.write(text)

def testmsg(text, *flags):
    return subprocess.run(["/usr/sbin/opendkim-testmsg", *flags, "-d", "sign.test", "-s", "tm", "-k", key_path],
                          input=text, check=True, capture_output=True).stdout

good = sign(message, b"sel")
write("good", good)
write("relaxed", sign(message, b"sel", canonicalize=(b"relaxed", b"relaxed")))
write("altered-body", good.replace(b"line one", b"line 1"))
write("altered-header", good.replace(b"Subject: Hello", b"Subject: Hullo"))
write("no-key", sign(message, b"gone"))
write("revoked", sign(message, b"revoked"))
write("unusable-key", sign(message, b"broken"))
write("key-version", sign(message, b"other"))
write("lookup-fails", sign(message, b"fails"))
write("unsigned", message)
write("length", sign(message, b"sel", length=True) + b"A line added on the way.\r\n")
write("two", sign(sign(message, b"sel"), b"gone"))
write("testmsg", testmsg(message, "-C"))
lf = testmsg(message.replace(b"\r\n", b"\n"))
write("testmsg-lf", lf)
write("testmsg-altered", lf.replace(b"line two", b"line 2"))

# python3-dkim's own test messages, with the records its suite serves.
suite = TestSignAndVerify()
suite.setUp()
data = "/usr/lib/python3/dist-packages/dkim/tests/data/"
def shipped(name, file, lookups):
    write(name, open(data + file, "rb").read())
    for record_name, answer in lookups:
        value = answer(record_name.encode() + b".")
        if isinstance(value, bytes):
            value = value.decode()
        records[record_name] = value.strip()
shipped("shipped-gmail", "test2.message", [("20120113._domainkey.gmail.com", suite.dnsfunc2)])
shipped("shipped-rfc6376", "rfc6376.signed.rsa.msg", [("test._domainkey.football.example.com", suite.dnsfunc5)])
shipped("shipped-rfc6376-two", "rfc6376.signed.msg", [("test._domainkey.football.example.com", suite.dnsfunc5),
                                                     ("brisbane._domainkey.football.example.com", suite.dnsfunc5)])
shipped("shipped-baddomain", "test.message.baddomain", [])

with open(os.path.join(out, "records.txt"), "w") as f:
    for name, value in records.items():
        f.write(name + "\t" + value + "\n")
)PY";

class DKIMCorpus {
public:
    // Runs the script into the folder. Empty when made, else why the
    // corpus cannot be made here (a tool missing, the script's failure).
    std::string Make()
    {
        if (access(kDKIMPython, X_OK) != 0 || access(kDKIMTestData, R_OK) != 0 || access(kOpenDKIMTestMsg, X_OK) != 0)
            return "python3-dkim or opendkim-tools is not installed";
        ToolResult run = RunTool({kDKIMPython, "-c", kDKIMCorpusScript, folder.Path()}, 60000);
        if (run.exitCode != 0)
            return "the corpus script failed: " + run.output;
        std::istringstream lines(folder.Read("records.txt"));
        for (std::string line; std::getline(lines, line);) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos)
                records[line.substr(0, tab)] = line.substr(tab + 1);
        }
        return {};
    }

    // dnsmasq's arguments that publish the key records as TXT records, in
    // strings of at most 200 bytes.
    std::vector<std::string> DnsmasqRecords() const
    {
        std::vector<std::string> arguments;
        for (const auto& [name, record] : records) {
            std::string argument = "--txt-record=" + name;
            for (size_t at = 0; at < record.size(); at += 200)
                argument += "," + record.substr(at, 200);
            arguments.push_back(argument);
        }
        return arguments;
    }

    std::string Message(const std::string& name) const { return folder.Read(name + ".eml"); }
    // The private key of the messages signed here (PEM).
    std::string Key() const { return folder.Read("key.pem"); }
    std::string Path(const std::string& name) const { return folder.Path(name); }

    std::map<std::string, std::string> records;  // key record by its name

private:
    TempFolder folder;
};

// A DKIM-Signature field of a signer that publishes no key, numbered.
inline std::string StrangerSignature(int number)
{
    const std::string n = std::to_string(number);
    return "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=flood" + n + ".test; s=s" + n +
           "; h=from; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=; b=dGVzdA==\r\n";
}

// The good message with before stranger signatures ahead of its own and
// after more behind it, numbered from first on.
inline std::string AmongStrangers(const std::string& good, int before, int after, int first = 0)
{
    const size_t from = good.find("From: ");
    std::string text;
    for (int i = 0; i < before; ++i)
        text += StrangerSignature(first + i);
    text += good.substr(0, from);
    for (int i = 0; i < after; ++i)
        text += StrangerSignature(first + before + i);
    return text + good.substr(from);
}
