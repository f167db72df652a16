"""Runs a source check of scripts/ on a small tree planted in a temporary
folder: the shared step of the checks' own tests."""

import os
import subprocess
import sys
import tempfile


def run_on_planted_tree(checker, files, arguments=()):
    """Writes each of files (path below the tree: text) into a new temporary
    tree, runs the checker program on it with --root and the arguments (each
    "{root}" in them made the tree's path), and answers its exit code and its
    output (standard output, then errors)."""
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        arguments = [argument.replace("{root}", root) for argument in arguments]
        done = subprocess.run([sys.executable, checker, "--root", root, *arguments],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr


def expect_each_fails(test, run_check, cases):
    """For each (name, text, expected) of cases, as a subtest of test: the
    check run_check runs on a tree with the file name holding text fails
    (exit code 1) with expected in its output."""
    for name, text, expected in cases:
        with test.subTest(name=name):
            code, output = run_check({name: text})
            test.assertEqual(code, 1, output)
            test.assertIn(expected, output)


# A CMake map of targets (as build/layering.map) naming two libraries, web
# and spam/checks, and a program, app, that is no library.
LIBRARY_MAP = (
    "# target, kind, folder, linked targets\n"
    "quarn_web library web\n"
    "quarn_checks library spam/checks quarn_web\n"
    "quarn target app quarn_web quarn_checks\n"
)
