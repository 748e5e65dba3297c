#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The include-direction check: the source tree passes it, and an include
that points up or across the layers fails it."""
import os
import subprocess
import sys
import tempfile
import unittest

from ctest_entry import SOURCE, main

CHECK = os.path.join(SOURCE, ".ci", "check_layers.py")


def check(src, *bindings):
    return subprocess.run([sys.executable, CHECK, src, *bindings], capture_output=True, text=True)


class Layers(unittest.TestCase):
    def test_source_tree_includes_point_down_and_bindings_see_the_public_header_alone(self):
        result = check(os.path.join(SOURCE, "src"), os.path.join(SOURCE, "python"), os.path.join(SOURCE, "postgresql"))
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_a_binding_that_reaches_into_the_layers_fails(self):
        cases = [
            ('#include "core/balance.h"\n', "python/module.cpp includes core/balance.h"),
            ('#include "../src/reader/read_records.h"\n', "includes ../src/reader/read_records.h"),
            ('#include <loan_balance.h>\n#include "numpy_api.h"\n', None),
        ]
        for text, message in cases:
            with tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, "src"))
                os.makedirs(os.path.join(root, "python"))
                with open(os.path.join(root, "python", "module.cpp"), "w") as source:
                    source.write(text)
                result = check(os.path.join(root, "src"), os.path.join(root, "python"))
                self.assertEqual(result.returncode, 1 if message else 0, result.stdout)
                if message:
                    self.assertIn(message, result.stdout)

    def test_upward_and_sideways_includes_fail(self):
        cases = [
            ("core/month.h", '#include "filter/run_loop.h"\n', "filter is not below core"),
            ("reader/read_book.cpp", '#include "filter/run_loop.h"\n', "filter is not below reader"),
            ("text/writer.cpp", '#include "core/month.h"\n', "core is not below text"),
            ("platform/platform.h", '#include "text/characters.h"\n', "text is not below platform"),
            ("tools/x.h", "", "not a known layer"),
            ("text/digits.h", "#ifndef LOAN_BALANCE_DIGITS_H\n#define LOAN_BALANCE_DIGITS_H\n#endif\n",
             "has the include guard LOAN_BALANCE_DIGITS_H, not LOAN_BALANCE_TEXT_DIGITS_H"),
            ("core/steps.h", "inline int f() { return 1; }\n", "core/steps.h has no include guard"),
        ]
        for path, text, message in cases:
            with tempfile.TemporaryDirectory() as src:
                os.makedirs(os.path.join(src, os.path.dirname(path)))
                with open(os.path.join(src, path), "w") as source:
                    source.write('#include <loan_balance.h>\n#include <cstdint>\n' + text)
                result = check(src)
                self.assertEqual(result.returncode, 1, path)
                self.assertIn(message, result.stdout)

    def test_downward_includes_pass(self):
        with tempfile.TemporaryDirectory() as src:
            for path, text in [("filter/a.cpp", '#include "core/b.h"\n#include "text/c.h"\n#include "filter/a.h"\n'),
                               ("core/b.h", '#ifndef LOAN_BALANCE_CORE_B_H\n#define LOAN_BALANCE_CORE_B_H\n'
                                            '#include "platform/platform.h"\n#include "core/d.h"\n#endif\n')]:
                os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(src, path), "w") as source:
                    source.write(text)
            self.assertEqual(check(src).returncode, 0)


if __name__ == "__main__":
    main()
