#!/usr/bin/env python3
"""The layer check on small trees: each bad tree must fail with the include and the rule it
breaks named, and a tree that keeps the layers must pass."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                      "check_layers.py")

# A tree that keeps every rule: a header and its source, a diamond of includes, the maker on
# the shared format, the driver on every module of the extractor below it.
GOOD = {
    "platform/dos.h": '#include "platform/dos_types.h"\n',
    "platform/dos.cpp": '#include "platform/dos.h"\n#include "platform/dos_state.h"\n',
    "platform/dos_state.h": '#include "platform/dos_types.h"\n',
    "platform/dos_types.h": "#include <cstdint>\n",
    "platform/console.h": '#include "platform/terminal.h"\n',
    "platform/terminal.h": "",
    "platform/cp437.h": "",
    "extractor/report/report.h": '#include "platform/dos.h"\n',
    "extractor/archive/crc.h": "",
    "extractor/archive/archive_reader.h":
        '#include "extractor/archive/crc.h"\n#include "extractor/report/report.h"\n',
    "extractor/expand/decoder_io.h": '#include "extractor/archive/crc.h"\n',
    "extractor/driver/program.cpp":
        '#include "extractor/archive/archive_reader.h"\n#include "extractor/expand/decoder_io.h"\n'
        '#include "platform/console.h"\n',
    "maker/archive_file.h": '#include "extractor/archive/crc.h"\n#include "platform/cp437.h"\n',
    "installer/main.cpp": '#include "platform/console.h"\n',
    "command/shell.cpp": '#include "platform/dos.h"\n',
}

# Each bad tree: the files it adds to or changes in the good one, and what the finding says.
BAD = [
    ("the platform includes a program",
     {"platform/dos.cpp": '#include "platform/dos.h"\n#include "extractor/driver/extractor.h"\n'},
     "platform/dos.cpp:2: includes extractor/driver/extractor.h, but platform/ includes no program"),
    ("the archive module includes the driver",
     {"extractor/archive/archive_reader.cpp": '#include "extractor/driver/extractor.h"\n'},
     "extractor/archive/archive_reader.cpp:1: includes extractor/driver/extractor.h, but "
     "extractor/archive, expand and select include nothing of driver/"),
    ("selection includes the console",
     {"extractor/select/file_spec.cpp": '#include <string>\n#include "platform/console.h"\n'},
     "extractor/select/file_spec.cpp:2: includes platform/console.h, but "
     "extractor/archive, expand and select include no console"),
    ("the archive module includes a module above it",
     {"extractor/archive/archive_reader.cpp": '#include "extractor/expand/decoder_io.h"\n'},
     "extractor/archive/archive_reader.cpp:1: includes extractor/expand/decoder_io.h, but "
     "an extractor module includes only those below it"),
    ("the installer includes the maker",
     {"installer/main.cpp": '#include "maker/archive_file.h"\n'},
     "installer/main.cpp:1: includes maker/archive_file.h, but "
     "installer/ and command/ include nothing of extractor/ or maker/"),
    ("the command interpreter includes the extractor",
     {"command/shell.cpp": '#include "extractor/archive/crc.h"\n'},
     "command/shell.cpp:1: includes extractor/archive/crc.h, but "
     "installer/ and command/ include nothing of extractor/ or maker/"),
    ("the maker reaches into the extractor's driver",
     {"maker/stored_name.cpp": '#include "extractor/driver/safe_name.h"\n'},
     "maker/stored_name.cpp:1: includes extractor/driver/safe_name.h, but "
     "maker/ includes of extractor/ and platform/ only the shared format"),
    ("the shared format includes the DOS layer",
     {"extractor/archive/crc.h": '#include "platform/dos.h"\n'},
     "extractor/archive/crc.h:1: includes platform/dos.h, but "
     "the shared format includes only the shared format"),
    ("two modules include each other",
     {"maker/encode_io.h": "", "maker/encode_io.cpp": '#include "maker/archive_file.h"\n',
      "maker/archive_file.h": '#include "maker/encode_io.h"\n'},
     "around a circle: maker/archive_file -> maker/encode_io -> maker/archive_file "
     "(maker/archive_file.h:1 includes maker/encode_io.h; "
     "maker/encode_io.cpp:1 includes maker/archive_file.h)"),
    ("three modules around a circle, one more on a circle with them",
     {"platform/console.cpp": '#include "platform/console.h"\n#include "platform/std_output.h"\n',
      "platform/std_output.h": "",
      "platform/std_output.cpp": '#include "platform/dos.h"\n',
      "platform/dos.h": '#include "platform/std_output.h"\n#include "platform/console.h"\n',
      "platform/dos_state.h": '#include "platform/dos.h"\n'},
     "around a circle: platform/console -> platform/std_output -> platform/dos -> "
     "platform/console (platform/console.cpp:2 includes platform/std_output.h; "
     "platform/std_output.cpp:1 includes platform/dos.h; "
     "platform/dos.h:2 includes platform/console.h); on circles with them: platform/dos_state"),
    ("the extractor's I/O for the decoders reaches the console",
     {"extractor/expand/expand_io.h": '#include "platform/console.h"\n'},
     "extractor/expand/expand_io.h:1: includes platform/console.h, but "
     "extractor/archive, expand and select include no console"),
]


def run_on(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True,
                              check=False)
        return done.returncode, done.stderr


class CheckLayersTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_layers_passes(self):
        code, errors = run_on(GOOD)
        self.assertEqual((code, errors), (0, ""))

    def test_each_bad_tree_fails_naming_the_include_and_the_rule(self):
        for name, changes, expected in BAD:
            with self.subTest(name):
                code, errors = run_on({**GOOD, **changes})
                self.assertEqual(code, 1, errors)
                self.assertIn(expected, errors)
                self.assertEqual(len(errors.splitlines()), 1, errors)


if __name__ == "__main__":
    unittest.main()
