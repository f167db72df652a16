#!/usr/bin/env python3
"""The documentation check on small trees: the clean tree passes; a long
README, a file or section of docs/ the index does not reach, a link to a
missing file or heading, a developers' page listed among the
administrators' (or the other way round) and an administrator's page naming
a source file or a class each fail, naming the file (and line)."""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get(
    "QUARN_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CHECKER = os.path.join(SOURCE_DIR, "scripts", "check-docs")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "layering"))
from planted_tree import expect_each_fails  # noqa: E402

TREE = {
    "README.md": "# tool\n\nRun it.\n\nSee [the docs](docs/README.md) and [running](docs/run.md#running-it).\n",
    "docs/README.md": (
        "# Documentation\n\n"
        "## [Running](run.md)\n\n"
        "- [Running it](run.md#running-it)\n"
        "  - [Flags: the `-x` one](run.md#flags-the--x-one)\n"
        "- [Running it again](run.md#running-it-1)\n\n"
        "## For developers\n\n"
        "- [Inside](dev/inside.md)\n"
    ),
    "docs/dev/inside.md": "# Inside\n\n`CFoo` in `spam/foo.cpp` and `spam/checks/` calls `Foo::Bar`; see [running](../run.md).\n",
    "spam/CMakeLists.txt": "",
    "spam/checks/checks.h": "",
    "scripts/run": "",
    "docs/run.md": (
        "# Running\n\n## Running it\n\nText.\n\n```\n## not a heading\n[not](a-link.md)\n```\n\n"
        "### Flags: the `-x` one\n\nBack to the [README](../README.md). `CPUAffinity=0`, CRLF, CSV, `::1`, "
        "`spam/queue/`, `scripts/run`, CMake.\n\n"
        "## Running it\n\nAgain.\n"
    ),
}


class CheckDocsTest(unittest.TestCase):
    def run_check(self, changes, max_lines=None):
        with tempfile.TemporaryDirectory() as root:
            files = dict(TREE)
            files.update(changes)
            for name, text in files.items():
                if text is None:
                    continue
                path = os.path.join(root, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            command = [sys.executable, CHECKER, "--root", root]
            if max_lines:
                command += ["--max-readme-lines", str(max_lines)]
            done = subprocess.run(command, capture_output=True, text=True, timeout=60)
            return done.returncode, done.stdout

    def test_clean_tree_passes(self):
        self.assertEqual(self.run_check({}), (0, ""))

    def test_faults_fail_naming_their_place(self):
        cases = [
            ("long README", {"README.md": "line\n" * 10}, 10, "README.md: 10 lines"),
            ("no index", {"docs/README.md": None}, None, "docs/README.md: missing"),
            ("file not listed", {"docs/other.md": "# Other\n"}, None, "docs/other.md: not listed"),
            ("section not listed", {"docs/run.md": TREE["docs/run.md"] + "\n### Later\n"}, None,
             "docs/run.md:20: section #later not listed"),
            ("link to no file", {"README.md": "# tool\n\n[gone](docs/gone.md)\n"}, None,
             "README.md:3: link to docs/gone.md: no such file"),
            ("link to no heading", {"docs/run.md": TREE["docs/run.md"] + "\n[x](#nowhere)\n"}, None,
             "docs/run.md:20: link to #nowhere: no such heading"),
        ]
        for name, changes, max_lines, fault in cases:
            with self.subTest(name):
                code, output = self.run_check(changes, max_lines)
                self.assertEqual(code, 1, output)
                self.assertIn(fault, output)

    def test_administrators_pages_name_no_source_file_or_class(self):
        page = TREE["docs/run.md"] + "\n"
        expect_each_fails(self, self.run_check, [
            ("docs/run.md", page + "The check is `CFoo`.\n", "docs/run.md:20: CFoo: an administrator's page"),
            ("docs/run.md", page + "It lives in spam/foo.cpp.\n", "docs/run.md:20: spam/foo.cpp: an administrator"),
            ("docs/run.md", page + "```\nspam/foo.h\n```\n", "docs/run.md:21: spam/foo.h: an administrator"),
            ("docs/run.md", page + "Its checks are in `spam/checks/`.\n", "docs/run.md:20: spam/checks/: an administrator"),
            ("README.md", TREE["README.md"] + "It calls `Foo::Bar`.\n", "README.md:6: Foo::Bar: an administrator"),
        ])

    def test_index_lists_administrators_pages_first(self):
        index = TREE["docs/README.md"]
        expect_each_fails(self, self.run_check, [
            ("docs/README.md", index.replace("## For developers\n", ""),
             "docs/README.md:10: developers' page dev/inside.md listed before the heading"),
            ("docs/README.md", index + "- [Running again](run.md)\n",
             "docs/README.md:12: administrators' page run.md listed under the heading"),
            ("docs/README.md", index.replace("- [Inside](dev/inside.md)\n", ""),
             "docs/dev/inside.md: not listed in docs/README.md"),
        ])

    def test_outside_links_and_code_blocks_are_not_looked_at(self):
        readme = TREE["README.md"] + "\n[web](https://example.com/x.md)\n\n```\n[x](missing.md)\n```\n"
        self.assertEqual(self.run_check({"README.md": readme}), (0, ""))


if __name__ == "__main__":
    unittest.main()
