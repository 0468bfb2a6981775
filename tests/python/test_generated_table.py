# SPDX-License-Identifier: Apache-2.0
"""The build step that makes the module's export table from the header, run
on edited copies of the header: what an edit there does to the module. Needs
the source tree (ctest gives QX_CMAKE, the cmake program)."""
import os
import runpy
import subprocess
from ctypes import c_char_p, c_int, c_short

import pytest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../..")
HEADER = os.path.join(SOURCE, "library/include/QX_EPP_API.h")
SET_DES_PARA = "QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_SetDesPara(int iPara, int iFCode);"


def _generate(tmp_path, header_text):
    header = tmp_path / "QX_EPP_API.h"
    header.write_text(header_text, encoding="ascii")
    table = tmp_path / "_header.py"
    run = subprocess.run([os.environ.get("QX_CMAKE", "cmake"), f"-DHEADER={header}", f"-DPYTHON_FILE={table}",
                          "-P", os.path.join(SOURCE, "cmake/GenerateExports.cmake")],
                         capture_output=True, text=True, check=False)
    return run, (runpy.run_path(str(table)) if run.returncode == 0 else None)


@pytest.fixture(name="header_text")
def _header_text():
    with open(HEADER, encoding="ascii") as f:
        text = f.read()
    assert SET_DES_PARA in text
    return text


@pytest.mark.parametrize("edit, name, expected", [
    ("QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_Added(int iValue, char *cpOut);", "QX_EPP_Added",
     (c_short, [c_int, c_char_p])),
    ("QX_EPP_EXPORT const char *QX_EPP_CALL QX_EPP_SetDesPara(short iPara);", "QX_EPP_SetDesPara",
     (c_char_p, [c_short])),
    ("", "QX_EPP_SetDesPara", None),
])
def test_an_export_added_changed_or_removed_in_the_header_is_so_in_the_table(tmp_path, header_text, edit, name,
                                                                             expected):
    run, table = _generate(tmp_path, header_text.replace(SET_DES_PARA, edit))
    assert run.returncode == 0, run.stderr
    assert table["PROTOTYPES"].get(name) == expected
    assert (name in table["ARGUMENTS"]) == (expected is not None)


def test_a_c_type_without_a_ctypes_type_stops_the_build(tmp_path, header_text):
    run, _ = _generate(tmp_path, header_text.replace("(int iPara, int iFCode)", "(long iPara, int iFCode)"))
    assert run.returncode != 0
    assert "no ctypes type for 'long'" in run.stderr
