# SPDX-License-Identifier: Apache-2.0
"""The console in headless Chromium (Debian's chromium and chromium-driver, driven by Selenium) against
qx-xfs4iot and qx-epp-sim, started by the XFS4IoT tests' own rig.

Run: `ctest --preset default -L browser`, or
`QX_BIN_DIR=build/default/bin /usr/bin/python3 -m pytest -p no:cacheprovider -s tests/console`.
Screenshots of the panels go to docs/console/ (QX_CONSOLE_SHOTS to choose another folder).
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
RIG_FOLDER = HERE.parent / "xfs4iot"
SHOTS = Path(os.environ.get("QX_CONSOLE_SHOTS", HERE.parents[1] / "docs" / "console"))


def _load(name, path):
    """A module of the XFS4IoT tests under its own name (their conftest would clash with this one)."""
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


sys.path.insert(0, str(RIG_FOLDER))  # for the modules the rig imports by name (oracle)
rig_support = _load("xfs4iot_rig", RIG_FOLDER / "conftest.py")
oracle = _load("xfs4iot_oracle", RIG_FOLDER / "oracle.py")


def _browser_paths():
    chromium = shutil.which("chromium")
    driver = shutil.which("chromedriver")
    return chromium, driver


NO_BROWSER = "Chromium and chromedriver are not installed (scripts/install-packages.sh test)"


def browser_missing():
    return not all(_browser_paths())


@pytest.fixture(scope="session")
def loop():
    if not rig_support.SERVICE.exists() or not rig_support.SIMULATOR.exists():
        pytest.skip(f"build qx-xfs4iot and qx-epp-sim first (looked in {rig_support.BIN})")
    loop = rig_support.Loop()
    yield loop
    loop.close()


@pytest.fixture(scope="module")
def rig(loop):
    folder = Path(tempfile.mkdtemp(prefix="qx_console_"))
    folder.chmod(0o700)
    shared = rig_support.Rig(folder, loop)
    yield shared
    shared.close()


def stop_service(rig):
    assert rig_support.stop(rig.service) == 0


def start_service_again(rig):
    """The service started again on the port it had, as after a restart of its unit."""
    rig.service = subprocess.Popen(
        [str(rig_support.SERVICE), "--port", str(rig_support.PAD_PORT), "--listen", f"127.0.0.1:{rig.port}",
         "--state-dir", str(rig.state_dir)],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=rig.log, env=rig.env)
    rig_support.LineReader(rig.service.stdout).until(lambda line: line.startswith("listening on "))


@pytest.fixture(scope="module")
def browser():
    chromium, driver_path = _browser_paths()
    if not chromium or not driver_path:
        pytest.skip(NO_BROWSER)
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="qx_console_chromium_")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1100,900", "--no-first-run", "--disable-extensions",
                     f"--user-data-dir={profile}"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    driver.set_page_load_timeout(rig_support.WAIT)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)
