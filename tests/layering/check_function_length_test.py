#!/usr/bin/env python3
"""The function-length check on small trees: functions up to the limit,
long tables and long texts pass; each function past it, free, member or
inline in a class, fails naming its file, line, name and length."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from planted_tree import LIBRARY_MAP, expect_each_fails, run_on_planted_tree  # noqa: E402

SOURCE_DIR = os.environ.get(
    "QUARN_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CHECKER = os.path.join(SOURCE_DIR, "scripts", "check-function-length")
LIMIT = ("--max", "10")


def body(lines):
    """lines statements, one a line."""
    return "".join(f"    Step({i});\n" for i in range(lines))


CLEAN = {
    # 10 lines: the declaration, the braces and 7 statements.
    "web/page.cpp": "namespace {\n\nint Short(int a)\n{\n" + body(6) + "    return a;\n}\n\n}  // namespace\n",
    # A long table, text and comment are no function; braces in them count for nothing.
    "web/table.cpp": (
        "constexpr Row kRows[] = {\n" + "".join(f"    {{{i}, \"}}\"}},\n" for i in range(20)) + "};\n"
        'const char* kText = R"(\n' + "{\n" * 20 + ')";\n'
        "/*\n" + "{\n" * 20 + "*/\n"
        "#define OPEN {\n"
        "int After() { return 0; }\n"
    ),
    # Folders not given to the check are not looked at.
    "spam/long.cpp": "void Long()\n{\n" + body(20) + "}\n",
}


class CheckFunctionLengthTest(unittest.TestCase):
    def run_check(self, planted):
        return run_on_planted_tree(CHECKER, {**CLEAN, **planted}, ("--library", "web", *LIMIT))

    def test_clean_tree_passes(self):
        code, output = self.run_check({})
        self.assertEqual(code, 0, output)

    def test_each_long_function_fails_with_its_place(self):
        cases = [
            ("web/a.cpp", "int A::Run(int x) const\n{\n" + body(8) + "    return x;\n}\n",
             "web/a.cpp:1: A::Run runs 12 lines"),
            ("web/b.h", "// B\nclass B {\npublic:\n    void Go()\n    {\n" + body(12) + "    }\n};\n",
             "web/b.h:4: Go runs 15 lines"),
            ("web/dav/c.cpp", "namespace {\nC::C() : base_(1)\n{\n    auto f = [] {\n" + body(8) + "    };\n}\n}\n",
             "web/dav/c.cpp:2: C::C runs 13 lines"),
            ("web/d.cpp", "D& D::operator=(const D& other)\n{\n" + body(9) + "}\n",
             "web/d.cpp:1: D::operator= runs 12 lines"),
        ]
        expect_each_fails(self, self.run_check, cases)

    def test_map_names_every_library_checked(self):
        # With the CMake map, each library it names is checked; a program's
        # folder is not.
        def run_with_map(planted):
            files = {"layering.map": LIBRARY_MAP, "web/page.cpp": CLEAN["web/page.cpp"],
                     "app/main.cpp": "int main()\n{\n" + body(20) + "}\n", **planted}
            return run_on_planted_tree(CHECKER, files, ("--map", "{root}/layering.map", *LIMIT))

        code, output = run_with_map({})
        self.assertEqual(code, 0, output)
        cases = [
            ("web/long.cpp", "void Long()\n{\n" + body(9) + "}\n", "web/long.cpp:1: Long runs 12 lines"),
            ("spam/checks/long.h", "inline void Long()\n{\n" + body(9) + "}\n",
             "spam/checks/long.h:1: Long runs 12 lines"),
        ]
        expect_each_fails(self, run_with_map, cases)

    def test_tree_without_sources_is_an_error(self):
        code, output = run_on_planted_tree(CHECKER, {}, ("--library", "web"))
        self.assertEqual(code, 2, output)


if __name__ == "__main__":
    unittest.main()
