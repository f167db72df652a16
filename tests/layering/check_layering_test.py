#!/usr/bin/env python3
"""The layering check on a small tree configured with quarn's own CMake
functions: the clean tree passes, each planted include across the layers
fails with its file and line, a library that links what it does not include
fails, and so do links against the order of the libraries."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get(
    "QUARN_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CMAKE = os.environ.get("QUARN_CMAKE", "cmake")
CXX = os.environ.get("QUARN_CXX", "c++")
CHECKER = os.path.join(SOURCE_DIR, "scripts", "check-layering")

# low <- mid <- high and low <- side, shared test helpers over low, the
# helpers of high's tests over high, and a test program of high.
TREE = {
    "CMakeLists.txt": f"""cmake_minimum_required(VERSION 3.25)
project(layers LANGUAGES CXX)
include({SOURCE_DIR}/cmake/QuarnLibrary.cmake)
add_subdirectory(low)
add_subdirectory(mid)
add_subdirectory(high)
add_subdirectory(side)
add_library(quarn_test_support STATIC tests/support/s.cpp)
target_link_libraries(quarn_test_support PUBLIC quarn_low)
quarn_layer(quarn_test_support tests/support)
add_library(quarn_test_support_high INTERFACE)
target_link_libraries(quarn_test_support_high INTERFACE quarn_high quarn_test_support)
quarn_layer(quarn_test_support_high tests/support/high)
add_executable(test_high tests/high/t.cpp)
target_link_libraries(test_high PRIVATE quarn_high quarn_test_support_high)
quarn_layer(test_high tests/high)
quarn_write_layer_map(${{CMAKE_BINARY_DIR}}/layering.map)
""",
    "low/CMakeLists.txt": "quarn_library(low)\n",
    "low/l.h": "#pragma once\n#include <string>\n",
    "low/l.cpp": '#include "low/l.h"\n',
    "mid/CMakeLists.txt": "quarn_library(mid DEPS low)\n",
    "mid/m.h": '#pragma once\n#include "low/l.h"\n',
    "mid/m.cpp": '#include "mid/m.h"\n',
    "high/CMakeLists.txt": "quarn_library(high DEPS mid)\n",
    "high/h.h": '#pragma once\n#include "mid/m.h"\n',
    "high/h.cpp": '#include "high/h.h"\n',
    "side/CMakeLists.txt": "quarn_library(side DEPS low)\n",
    "side/s.h": '#pragma once\n#include "low/l.h"\n',
    "side/s.cpp": '#include "side/s.h"\n',
    "tests/support/s.h": '#pragma once\n#include "low/l.h"\n',
    "tests/support/s.cpp": '#include "tests/support/s.h"\n',
    "tests/support/high/helper.h": '#pragma once\n#include "high/h.h"\n#include "tests/support/s.h"\n',
    "tests/high/t.cpp": '#include "tests/support/high/helper.h"\n#include "low/l.h"\nint main() {}\n',
    "elsewhere/e.h": "#pragma once\n",
}

# The order of the libraries: side sits on low, beside mid and high.
ORDER = ["low", "mid", "high", "side:low"]

# (planted file, its text, passes, what the report says)
CASES = [
    ("high/deep.cpp", '#include "low/l.h"\n', False,
     "high/deep.cpp:1: includes low/l.h of quarn_low, which quarn_high does not link directly "
     "(it links quarn_mid)"),
    ("high/beside.cpp", '#include "side/s.h"\n', False,
     "includes side/s.h of quarn_side, which quarn_high does not link directly"),
    ("low/system.cpp", "#include <string>\n#include <unistd.h>\n", True, ""),
    ("low/relative.cpp", '#include "l.h"\n', True, ""),
    ("tests/high/more.cpp", '#include "tests/support/s.h"\n#include "mid/m.h"\n', True, ""),
    ("tests/high/deep.cpp", '#include "low/l.h"\n', True, ""),
    ("low/commented.cpp", '// #include "high/h.h"\n/* #include "high/h.h"\n */\n', True, ""),
    ("low/up.cpp", '#include "low/l.h"\n#include "high/h.h"\n', False,
     "low/up.cpp:2: includes high/h.h of quarn_high, which quarn_low does not link"),
    ("low/up.h", '#pragma once\n#  include <mid/m.h>\n', False,
     "low/up.h:2: includes mid/m.h of quarn_mid"),
    ("low/after_string.cpp", 'const char* kind = "image/*";\n#include "high/h.h"\n', False,
     "low/after_string.cpp:2: includes high/h.h of quarn_high"),
    ("low/sideways.cpp", '#include "../high/h.h"\n', False,
     "low/sideways.cpp:1: includes ../high/h.h of quarn_high"),
    ("mid/uses_tests.cpp", '#include "tests/support/s.h"\n', False,
     "includes tests/support/s.h of quarn_test_support, which quarn_mid does not link"),
    ("tests/support/upward.h", '#pragma once\n#include "mid/m.h"\n', False,
     "tests/support/upward.h:2: includes mid/m.h of quarn_mid, which quarn_test_support "
     "does not link (it links quarn_low)"),
    ("tests/support/high/fine.h", '#pragma once\n#include "low/l.h"\n', True, ""),
    ("low/orphan.cpp", '#include "elsewhere/e.h"\n', False,
     "low/orphan.cpp:1: includes elsewhere/e.h, which no library's folder holds"),
]


class LayeringCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="layering-")
        cls.root = os.path.join(cls.work, "src")
        for name, text in TREE.items():
            cls.write(name, text)
        build = os.path.join(cls.work, "build")
        configure = subprocess.run(
            [CMAKE, "-S", cls.root, "-B", build, f"-DCMAKE_CXX_COMPILER={CXX}"],
            capture_output=True, text=True, timeout=90)
        if configure.returncode != 0:
            raise RuntimeError(configure.stdout + configure.stderr)
        cls.map = os.path.join(build, "layering.map")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    @classmethod
    def write(cls, name, text):
        path = os.path.join(cls.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def run_checker(self, order=ORDER, map_path=None):
        command = [sys.executable, CHECKER, "--root", self.root, "--map", map_path or self.map]
        if order:
            command += ["--order", *order]
        return subprocess.run(command, capture_output=True, text=True, timeout=30)

    def run_with_links(self, target, links, order=ORDER):
        """The checker on the map with target linking links instead."""
        with open(self.map, encoding="utf-8") as f:
            lines = f.read().splitlines()
        changed = [" ".join(line.split()[:3] + links) if line.split()[:1] == [target] else line
                   for line in lines]
        path = os.path.join(self.work, "changed.map")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(changed) + "\n")
        return self.run_checker(order, path)

    def test_map_names_each_target_with_its_folder_and_direct_links(self):
        with open(self.map, encoding="utf-8") as f:
            lines = [line.split() for line in f if not line.startswith("#")]
        self.assertEqual(lines, [
            ["quarn_low", "library", "low"],
            ["quarn_mid", "library", "mid", "quarn_low"],
            ["quarn_high", "library", "high", "quarn_mid"],
            ["quarn_side", "library", "side", "quarn_low"],
            ["quarn_test_support", "target", "tests/support", "quarn_low"],
            ["quarn_test_support_high", "target", "tests/support/high", "quarn_high", "quarn_test_support"],
            ["test_high", "target", "tests/high", "quarn_high", "quarn_test_support_high"],
        ])

    def test_clean_tree_passes(self):
        result = self.run_checker()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("layering: 12 files", result.stdout)

    def test_planted_includes(self):
        for name, text, passes, report in CASES:
            with self.subTest(file=name):
                self.write(name, text)
                try:
                    result = self.run_checker()
                finally:
                    os.remove(os.path.join(self.root, name))
                self.assertEqual(result.returncode == 0, passes, result.stdout + result.stderr)
                self.assertIn(report, result.stderr)

    def test_library_links_exactly_what_it_includes(self):
        # Linking low directly lets high include it; a link no include uses fails.
        self.write("high/deep.cpp", '#include "low/l.h"\n')
        try:
            result = self.run_with_links("quarn_high", ["quarn_mid", "quarn_low"])
        finally:
            os.remove(os.path.join(self.root, "high/deep.cpp"))
        self.assertEqual(result.returncode, 0, result.stderr)
        result = self.run_with_links("quarn_high", ["quarn_mid", "quarn_low"])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("high: quarn_high links quarn_low but includes none of its headers", result.stderr)

    def test_links_follow_the_order(self):
        self.write("high/beside.cpp", '#include "side/s.h"\n')
        self.write("low/up.cpp", '#include "mid/m.h"\n')
        try:
            cases = [
                # (target, its links, order, what the report says)
                ("quarn_high", ["quarn_mid", "quarn_side"], ORDER,
                 "high: quarn_high links quarn_side, which is not below it in the layering order"),
                ("quarn_low", ["quarn_mid"], ORDER,
                 "low: quarn_low links quarn_mid, which is not below it in the layering order"),
                ("quarn_high", ["quarn_mid", "quarn_side"], ["low", "mid", "side", "high"], ""),
                ("quarn_mid", ["quarn_low"], ["low", "mid", "side:low"],
                 "high: library quarn_high is missing from the layering order"),
                ("quarn_mid", ["quarn_low"], ORDER + ["top"],
                 "top: named in the layering order, but no library has that folder"),
            ]
            for target, links, order, report in cases:
                with self.subTest(target=target, links=links, order=order):
                    result = self.run_with_links(target, links, order)
                    self.assertIn(report, result.stderr)
                    if not report:
                        self.assertNotIn("layering order", result.stderr)
        finally:
            os.remove(os.path.join(self.root, "high/beside.cpp"))
            os.remove(os.path.join(self.root, "low/up.cpp"))
        result = self.run_checker(["low", "mid:high"])
        self.assertEqual(result.returncode, 2)
        self.assertIn("mid:high: high is not a library before it", result.stderr)

    def test_folder_missing_from_tree_fails(self):
        moved = os.path.join(self.work, "mid")
        shutil.move(os.path.join(self.root, "mid"), moved)
        try:
            result = self.run_checker()
        finally:
            shutil.move(moved, os.path.join(self.root, "mid"))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("mid: folder of quarn_mid does not exist", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
