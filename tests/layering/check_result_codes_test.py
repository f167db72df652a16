#!/usr/bin/env python3
"""The result-code check on small trees: named codes, returns of values and
bare returns in comments, literals or unchecked folders pass; each bare
negative return in a checked library fails naming its file and line."""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get(
    "QUARN_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CHECKER = os.path.join(SOURCE_DIR, "scripts", "check-result-codes")

CLEAN = {
    "net/socket.cpp": (
        '#include "net/net_result.h"\n'
        "int Close(int h) { if (h < 0) return kNetFailed; return kNetOk; }\n"
        "int Length(int n) { return n - 1; }\n"
        "int Gap(int a, int b) { return a -b; }\n"
        "// return -1; in a comment is no return\n"
        "/* nor is\n   return -6; here */\n"
        'const char* kText = "return -2;";\n'
    ),
    # Folders not given to the check are not looked at.
    "spam/stage.cpp": "int Stage() { return -1; }\n",
}


class CheckResultCodesTest(unittest.TestCase):
    def run_check(self, planted):
        with tempfile.TemporaryDirectory() as root:
            for name, text in {**CLEAN, **planted}.items():
                path = os.path.join(root, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            done = subprocess.run([sys.executable, CHECKER, "--root", root, "--library", "net"],
                                  capture_output=True, text=True, timeout=60)
            return done.returncode, done.stdout + done.stderr

    def test_clean_tree_passes(self):
        code, output = self.run_check({})
        self.assertEqual(code, 0, output)

    def test_each_bare_return_fails_with_its_place(self):
        cases = [
            ("net/a.cpp", "int F() {\n    return -1;\n}\n", "net/a.cpp:2: return -1;"),
            ("net/b.h", "inline int G() { return -10001; }\n", "net/b.h:1: return -10001;"),
            ("net/dns/c.cpp", "int H(bool x) { if (x)\n return - 6 ; return 0; }\n", "net/dns/c.cpp:2: return - 6 ;"),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name):
                code, output = self.run_check({name: text})
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output)

    def test_tree_without_sources_is_an_error(self):
        with tempfile.TemporaryDirectory() as root:
            done = subprocess.run([sys.executable, CHECKER, "--root", root, "--library", "net"],
                                  capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 2, done.stderr)


if __name__ == "__main__":
    unittest.main()
