#!/usr/bin/env python3
"""The hand-split check on small trees: searches for '@' through the
address module or outside the checked folders pass, each hand search of
'@' on an address fails naming its file, line and call, and only the
allowed searches of texts that are no address pass by name."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import expect_each_fails, run_on_planted_tree  # noqa: E402

SOURCE_DIR = os.environ.get(
    "QUARN_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CHECKER = os.path.join(SOURCE_DIR, "scripts", "check-address-splits")

CLEAN = {
    "spam/domain.cpp": (
        '#include "message/mail_address.h"\n'
        "std::string_view DomainOf(std::string_view a) { return AddressDomainText(a); }\n"
        "// a.rfind('@') in a comment is no search\n"
        "/* nor is\n   strchr(a, '@') here */\n"
        "bool Slash(std::string_view a) { return a.find('/') != a.npos; }\n"
    ),
    # The address module and the tests are not looked at.
    "message/mail_address.cpp": "size_t AddressAt(std::string_view t) { return t.find('@'); }\n",
    "tests/spam/t.cpp": "bool Has(std::string s) { return s.find('@') != s.npos; }\n",
    "build-tests/gen.cpp": "bool Has(std::string s) { return s.find('@') != s.npos; }\n",
    # Allowed by name: a URL's user part.
    "spam/checks/link_scanner.cpp": "size_t At(std::string_view hostText) { return hostText.rfind('@'); }\n",
}


class CheckAddressSplitsTest(unittest.TestCase):
    def run_check(self, planted):
        return run_on_planted_tree(CHECKER, {**CLEAN, **planted}, ())

    def test_clean_tree_passes(self):
        code, output = self.run_check({})
        self.assertEqual(code, 0, output)

    def test_each_hand_split_fails_with_its_place(self):
        cases = [
            ("spam/a.cpp", "x;\nsize_t at = address.rfind('@');\n", "spam/a.cpp:2: address.rfind('@')"),
            ("web/b.cpp", "const char* at = std::strrchr(address, '@');\n", "web/b.cpp:1: std::strrchr(address, '@')"),
            ("spam/c.h", "auto at = text.find(\n    '@');\n", "spam/c.h:1: text.find( '@')"),
            ("net/d.cpp", 'auto at = s.find("@", 0);\n', 'net/d.cpp:1: s.find("@", 0)'),
            ("fuzz/e.cpp", "auto at = memchr(p, '@', n);\n", "fuzz/e.cpp:1: memchr(p, '@', n)"),
            ("users/f.cpp", "auto at = v.find_last_of('@');\n", "users/f.cpp:1: v.find_last_of('@')"),
            ("app/g.cpp", "auto parts = SplitText(text, '@');\n", "app/g.cpp:1: SplitText(text, '@')"),
            # The allow-list names a file and a call: the same call elsewhere,
            # or another call in the same file, fails.
            ("spam/h.cpp", "size_t At(std::string_view hostText) { return hostText.rfind('@'); }\n",
             "spam/h.cpp:1: hostText.rfind('@')"),
            ("spam/checks/link_scanner.cpp", "size_t At(std::string_view url) { return url.rfind('@'); }\n",
             "spam/checks/link_scanner.cpp:1: url.rfind('@')"),
        ]
        expect_each_fails(self, self.run_check, cases)


if __name__ == "__main__":
    unittest.main()
