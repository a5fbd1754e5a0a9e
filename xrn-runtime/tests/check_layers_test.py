#!/usr/bin/env python3
"""scripts/check-layers against small source trees: how an include is
spelled must not let it run up the layers unseen.

Usage: check_layers_test.py [SOURCE_DIR]
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
CHECK = SOURCE_DIR / "scripts" / "check-layers"

# Every tree has these; base/callsign.cpp holds the include under test.
FILES = {
    "xrn-runtime/CMakeLists.txt": "set(xrn_runtime_layers base config api)\n",
    "xrn-runtime/base/callsign.h": "#pragma once\n",
    "xrn-runtime/config/station_config.h": '#include "xrn-runtime/base/callsign.h"\n',
    "xrn-runtime/api/snapshot.h": '#include "../config/station_config.h"\n',
    "xrn-engine/frame.h": "#pragma once\n",
}


def check(file, include):
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for name, text in {**FILES, file: f"{include}\n"}.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)
        return done.returncode, done.stdout


class RelativeIncludes(unittest.TestCase):
    def test_upward_includes_fail_however_spelled(self):
        cases = [
            ("xrn-runtime/base/callsign.cpp", '#include "../api/snapshot.h"'),
            ("xrn-runtime/base/callsign.cpp", '#include "./../api/snapshot.h"'),
            ("xrn-runtime/base/callsign.cpp", '#include "../base/../api/snapshot.h"'),
            ("xrn-runtime/base/callsign.cpp", '#include "xrn-runtime/base/../api/snapshot.h"'),
            ("xrn-runtime/base/callsign.cpp", '#include <xrn-runtime/api/snapshot.h>'),
            ("xrn-runtime/config/fuzz/config_fuzz.cpp", '#include "../../api/snapshot.h"'),
        ]
        for file, include in cases:
            with self.subTest(include=include, file=file):
                status, out = check(file, include)
                self.assertEqual(status, 1, out)
                self.assertIn(f"{file}:1: layer ", out)
                self.assertIn(" includes layer api above it", out)

    def test_the_engine_includes_no_runtime_even_relatively(self):
        status, out = check("xrn-engine/frame.cpp", '#include "../xrn-runtime/base/callsign.h"')
        self.assertEqual(status, 1, out)
        self.assertIn("xrn-engine/frame.cpp:1: xrn-engine includes the runtime", out)

    def test_includes_that_go_down_or_stay_pass(self):
        cases = [
            ("xrn-runtime/api/router.cpp", '#include "../base/callsign.h"'),
            ("xrn-runtime/api/router.cpp", '#include "./snapshot.h"'),
            ("xrn-runtime/api/router.cpp", '#include "snapshot.h"'),
            ("xrn-runtime/base/callsign.cpp", '#include "callsign.h"'),
            ("xrn-runtime/base/callsign.cpp", '#include "xrn-engine/frame.h"'),
        ]
        for file, include in cases:
            with self.subTest(include=include, file=file):
                status, out = check(file, include)
                self.assertEqual(status, 0, out)

    def test_a_relative_include_out_of_the_layers_is_named(self):
        status, out = check("xrn-runtime/base/callsign.cpp", '#include "../tests/station_test_util.h"')
        self.assertEqual(status, 1, out)
        self.assertIn("includes xrn-runtime/tests/station_test_util.h, which is in no layer", out)


if __name__ == "__main__":
    unittest.main()
