#!/usr/bin/env python3
"""The result-code check on small trees: named codes, returns of values,
negative numbers in arithmetic or a call's arguments, and bare returns in
comments, literals or unchecked folders pass; each bare negative return, and
each return whose conditional answers a bare negative number, in a checked
library fails naming its file and line."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import LIBRARY_MAP, expect_each_fails, run_on_planted_tree  # noqa: E402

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
        "int Pick(bool up, int n) { return up ? n - 1 : kNetFailed; }\n"
        "int Sign(bool up, int n) { return up ? 1 : -1 * n; }\n"
        "int Send(bool x, int n) { return Write(x ? -1 : n, \"? -2 :\"); }\n"
        "int Step(bool up) { int d = up ? 1 : -1; return d; }\n"
        "int Name() { return std::max(kNetOk, Count()) ? A::B : C::D; }\n"
    ),
    # Folders not given to the check are not looked at.
    "spam/stage.cpp": "int Stage() { return -1; }\n",
}


class CheckResultCodesTest(unittest.TestCase):
    def run_check(self, planted):
        return run_on_planted_tree(CHECKER, {**CLEAN, **planted}, ("--library", "net"))

    def test_clean_tree_passes(self):
        code, output = self.run_check({})
        self.assertEqual(code, 0, output)

    def test_each_bare_return_fails_with_its_place(self):
        cases = [
            ("net/a.cpp", "int F() {\n    return -1;\n}\n", "net/a.cpp:2: return -1;"),
            ("net/b.h", "inline int G() { return -10001; }\n", "net/b.h:1: return -10001;"),
            ("net/dns/c.cpp", "int H(bool x) { if (x)\n return - 6 ; return 0; }\n", "net/dns/c.cpp:2: return - 6 ;"),
            ("net/d.cpp", "int I(bool ok) {\n  return ok ? 0 : -1;\n}\n", "net/d.cpp:2: return ok ? 0 : -1;"),
            ("net/e.cpp", "int J(bool bad) { return bad ? -2 : 0; }\n", "net/e.cpp:1: return bad ? -2 : 0;"),
            ("net/f.cpp", "int K(int a, int b) { return a ? kNetOk\n : b ? -3 : kNetFailed; }\n",
             "net/f.cpp:1: return a ? kNetOk : b ? -3 : kNetFailed;"),
            ("net/g.cpp", "int L(bool ok) { return (ok ? Size() : - 4); }\n", "net/g.cpp:1: return (ok ? Size() : - 4);"),
        ]
        expect_each_fails(self, self.run_check, cases)

    def test_map_names_every_library_checked(self):
        # With the CMake map, each library it names is checked; a program's
        # folder is not.
        def run_with_map(planted):
            files = {"layering.map": LIBRARY_MAP, "web/page.cpp": "int Page() { return 0; }\n",
                     "app/main.cpp": "int main() { return -1; }\n", **planted}
            return run_on_planted_tree(CHECKER, files, ("--map", "{root}/layering.map"))

        code, output = run_with_map({})
        self.assertEqual(code, 0, output)
        cases = [
            ("web/a.cpp", "int A() { return -1; }\n", "web/a.cpp:1: return -1;"),
            ("spam/checks/b.cpp", "int B(bool ok) {\n  return ok ? 0 : -2;\n}\n",
             "spam/checks/b.cpp:2: return ok ? 0 : -2;"),
        ]
        expect_each_fails(self, run_with_map, cases)

    def test_tree_without_sources_is_an_error(self):
        code, output = run_on_planted_tree(CHECKER, {}, ("--library", "net"))
        self.assertEqual(code, 2, output)


if __name__ == "__main__":
    unittest.main()
