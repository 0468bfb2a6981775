# SPDX-License-Identifier: Apache-2.0
"""The console as an engineer uses it, in a real browser: the tests run in order on one page, as one
session would (keys imported from the form are the ones the PIN and MAC tests use)."""
import json
import re
import tempfile
import time
from pathlib import Path
from urllib.parse import urlparse

import pytest

from conftest import NO_BROWSER, SHOTS, browser_missing, oracle, rig_support, start_service_again, stop_service

if browser_missing():
    pytest.skip(NO_BROWSER, allow_module_level=True)

from selenium.webdriver.common.by import By  # noqa: E402  (Selenium comes with the browser's packages)
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

WAIT = rig_support.WAIT
MASTER = bytes.fromhex("0123456789ABCDEFFEDCBA9876543210")
PIN_KEY = bytes.fromhex("3B6B1A9E5AD0F4CE7C2A6D1C0F35E1D2")
MAC_KEY = bytes.fromhex("7CA110454A1A6E5701C1D91A7C8F8E4D")
ACCOUNT = "401234567890"  # the account number without its check digit
PAGE_WEIGHT_LIMIT = 200 * 1024


@pytest.fixture(scope="module")
def page(rig, browser):
    browser.get(f"http://127.0.0.1:{rig.port}/")
    wait_for(browser, lambda: state(browser) == "open")
    wait_for(browser, lambda: len(browser.find_elements(By.CSS_SELECTOR, "#service-list .service .interfaces")) == 4)
    return browser


def wait_for(driver, condition, timeout=WAIT):
    return WebDriverWait(driver, timeout, poll_frequency=0.05).until(lambda _: condition())


def state(driver):
    return driver.find_element(By.ID, "connection").get_attribute("data-state")


def find(driver, selector):
    return driver.find_element(By.CSS_SELECTOR, selector)


def text(driver, selector):
    return find(driver, selector).text


def panel(driver, name):
    find(driver, f"#tab-{name}").click()
    wait_for(driver, lambda: find(driver, f"#{name}").is_displayed())


def fill(driver, form, **values):
    for name, value in values.items():
        field = find(driver, f"{form} [name={name}]")
        if field.tag_name == "select":
            Select(field).select_by_value(value)
        else:
            field.clear()
            field.send_keys(value)


def result_of(driver, selector, before=""):
    """The text an output shows once the command it waits for has ended."""
    wait_for(driver, lambda: text(driver, selector) not in ("", before, "Waiting for the keys on the pad…"))
    return text(driver, selector)


def shoot(driver, name):
    SHOTS.mkdir(parents=True, exist_ok=True)
    driver.save_screenshot(str(SHOTS / f"{name}.png"))


def test_the_page_loads_clean_and_stays_in_its_origin(page, rig):
    origin = f"127.0.0.1:{rig.port}"
    errors = [entry for entry in page.get_log("browser") if entry["level"] == "SEVERE"]
    assert not errors, errors
    requests = []
    for entry in page.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        # What the page asked for (the browser's own start page before it does not count).
        if message["method"] == "Network.requestWillBeSent" and \
                urlparse(message["params"].get("documentURL", "")).netloc == origin:
            requests.append(message["params"]["request"]["url"])
        elif message["method"] == "Network.webSocketCreated":
            requests.append(message["params"]["url"])
    assert requests and all(urlparse(url).netloc == origin for url in requests), requests
    timing = page.execute_script("""
        const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
        const entries = [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')];
        return {paint: paint ? paint.startTime : null,
                loaded: performance.getEntriesByType('navigation')[0].loadEventEnd,
                weight: entries.reduce((sum, e) => sum + Math.max(e.transferSize, e.encodedBodySize), 0)};""")
    print(f"\nconsole: first contentful paint {timing['paint']} ms, load {timing['loaded']:.0f} ms, "
          f"page weight {timing['weight'] / 1024:.1f} KB")
    assert 0 < timing["weight"] < PAGE_WEIGHT_LIMIT


def test_discovery_lists_every_service_with_its_interfaces(page):
    for name, interface in [("qxepp", "KeyManagement"), ("qxicc1", "CardReader"), ("qxicc2", "CardReader"),
                            ("qxsam", "CardReader")]:
        assert interface in text(page, f"#service-{name} .interfaces")
    find(page, "#service-qxepp .capabilities summary").click()
    assert "PinPad.GetPinBlock" in find(page, "#service-qxepp .capabilities").get_attribute("textContent")
    shoot(page, "services")


def import_key(driver, name, usage, algorithm, mode, value, check, master=""):
    before = text(driver, "#import-result")
    fill(driver, "#import-form", key=name, keyUsage=usage, algorithm=algorithm, modeOfUse=mode, value=value.hex(),
         decryptKey=master, kcv=check.hex())
    find(driver, "#import").click()
    wait_for(driver, lambda: text(driver, "#import-result") != before and find(driver, "#import").is_enabled())
    return text(driver, "#import-result")


def encryption_state(page):
    """The pad's key state as the Services panel shows it."""
    status = find(page, "#service-qxepp .status").get_attribute("textContent")
    found = re.search(r'encryptionState: "(\w+)"', status)
    return found.group(1) if found else None


def test_keys_imported_from_the_form_carry_openssls_check_values(page):
    state_before = encryption_state(page)
    panel(page, "keys")
    imports = [
        ("MK01", "K0", "T", "D", MASTER, MASTER, ""),
        ("PINKEY", "P0", "T", "E", oracle.encrypt(MASTER, PIN_KEY), PIN_KEY, "MK01"),
        ("MACX919", "M3", "T", "G", oracle.encrypt(MASTER, MAC_KEY), MAC_KEY, "MK01"),
    ]
    for name, usage, algorithm, mode, value, clear, master in imports:
        expected = oracle.kcv(clear).hex().upper()
        shown = import_key(page, name, usage, algorithm, mode, value, oracle.kcv(clear), master)
        assert shown == f"{name} loaded; KCV {expected}", shown
        row = f"#key-table tr[data-key={name}]"
        wait_for(page, lambda: page.find_elements(By.CSS_SELECTOR, row) and "yes" in text(page, row))
        find(page, f"{row} button").click()  # asks the pad for the check value again
        wait_for(page, lambda: find(page, f"{row} button").is_enabled())
        assert text(page, f"{row} code") == expected
    assert find(page, "#import-form [name=value]").get_attribute("value") == "", "no key value is left on the page"
    # The first master changed the pad's key state: the Services panel heard it from StatusChangedEvent.
    wait_for(page, lambda: encryption_state(page) != state_before)
    # A wrong check value is refused where it was typed, with the service's reason.
    shown = import_key(page, "MACBAD", "M3", "T", "G", oracle.encrypt(MASTER, MAC_KEY), b"\x00\x11\x22\x33", "MK01")
    assert "signatureInvalid" in shown and "commandErrorCode" in shown
    assert "error" in find(page, "#import-result").get_attribute("class")
    shoot(page, "keys")


CEREMONY_PARTS = [bytes.fromhex("3C1A5B7E9D0F2A4C6E8B1D3F5A7C9E0B"), bytes.fromhex("A5F0C3E1B2D4968778695A4B3C2D1E0F")]
CEREMONY_DATA_KEY = bytes.fromhex("0DA4B3C2D1E0F9E8F7A6B5C4D3E2F1A0")


def begin_ceremony(page, name):
    panel(page, "ceremony")
    fill(page, "#ceremony-key", key=name, keyUsage="K0", algorithm="T")
    find(page, "#ceremony-begin").click()
    wait_for(page, lambda: "Custodian 1" in text(page, "#ceremony-custodian"))


def add_component(page, part, count):
    fill(page, "#ceremony-step", component=part.hex(), kcv=oracle.kcv(part).hex())
    find(page, "#ceremony-add").click()
    wait_for(page, lambda: f"Custodian {count + 1}" in text(page, "#ceremony-custodian"))
    for field in ("component", "kcv"):
        assert find(page, f"#ceremony-step [name={field}]").get_attribute("value") == "", "each field is cleared"


def test_two_custodians_build_a_master_that_loads_a_working_key(page, rig):
    begin_ceremony(page, "MKCER")
    for count, part in enumerate(CEREMONY_PARTS, 1):
        add_component(page, part, count)
        assert oracle.kcv(part).hex().upper() in text(page, "#ceremony-result")
    shoot(page, "ceremony")
    find(page, "#ceremony-load").click()
    wait_for(page, lambda: text(page, "#ceremony-kcv") != "")
    master = oracle.xor(*CEREMONY_PARTS)
    assert text(page, "#ceremony-kcv") == oracle.kcv(master).hex().upper()
    assert not find(page, "#ceremony-load").is_enabled() and find(page, "#ceremony-begin").is_enabled()
    panel(page, "keys")
    shown = import_key(page, "DKCER", "D0", "T", "B", oracle.encrypt(master, CEREMONY_DATA_KEY),
                       oracle.kcv(CEREMONY_DATA_KEY), "MKCER")
    assert shown == f"DKCER loaded; KCV {oracle.kcv(CEREMONY_DATA_KEY).hex().upper()}", shown


def test_abandon_ends_the_ceremony_in_the_service(page, rig):
    begin_ceremony(page, "MKGONE")
    add_component(page, CEREMONY_PARTS[0], 1)
    find(page, "#ceremony-abandon").click()
    assert "abandoned" in text(page, "#ceremony-result")
    deadline = time.monotonic() + WAIT
    while "the key ceremony of MKGONE is abandoned: its connection closed" not in rig.service_log():
        assert time.monotonic() < deadline, "the service hears of it"
        time.sleep(0.02)  # polling the service's log, not waiting for a fixed time
    assert not find(page, "#ceremony-step").is_displayed() and find(page, "#ceremony-begin").is_enabled()


def test_no_component_in_the_message_log_or_the_service_log(page, rig):
    panel(page, "messages")
    find(page, "#log-copy").click()
    lines = find(page, "#log-export").get_attribute("value")
    assert "constructing" in lines, "the ceremony's messages are in the log"
    for secret in [*CEREMONY_PARTS, oracle.xor(*CEREMONY_PARTS)]:
        for where, words in (("the message log", lines), ("the service's log", rig.service_log())):
            assert secret.hex() not in words.lower(), where
            assert rig_support.b64(secret).rstrip("=") not in words, where


def press(rig, key):
    answer = rig.pad.say(f"keys {key}" if key.isdigit() else f"key {key}")
    assert answer.startswith("ok"), answer


def start_entry(page, rig):
    panel(page, "pin")
    find(page, "#pin-start").click()
    rig.pad.wait_status(lambda s: s["pin-entry"] != "idle")
    assert not find(page, "#pin-start").is_enabled(), "a second entry cannot be started"
    assert find(page, "#pin-cancel").is_enabled()


def test_a_pin_entry_shows_a_dot_per_key_and_its_block_decodes_to_the_keys(page, rig):
    start_entry(page, rig)
    pin = "4719"
    for count, digit in enumerate(pin, 1):
        press(rig, digit)
        wait_for(page, lambda: len(page.find_elements(By.CSS_SELECTOR, "#pin-dots .dot")) == count)
    press(rig, "confirm")
    assert "enter, 4 digits" in result_of(page, "#pin-result")
    fill(page, "#pinblock-form", format="iso0", key="PINKEY", customerData=ACCOUNT)
    find(page, "#pinblock-get").click()
    wait_for(page, lambda: text(page, "#pinblock-hex") != "")
    shoot(page, "pin")
    block = oracle.decrypt(PIN_KEY, bytes.fromhex(text(page, "#pinblock-hex")))
    clear = oracle.xor(block, oracle.pan_field(ACCOUNT)).hex().upper()
    assert clear == "04" + pin + "F" * 10


def test_cancel_ends_an_entry_within_a_second(page, rig):
    start_entry(page, rig)
    press(rig, "1")
    wait_for(page, lambda: len(page.find_elements(By.CSS_SELECTOR, "#pin-dots .dot")) == 1)
    started = time.monotonic()
    find(page, "#pin-cancel").click()
    wait_for(page, lambda: "canceled" in text(page, "#pin-result") and find(page, "#pin-start").is_enabled())
    assert time.monotonic() - started < 1.0
    assert rig.pad.status()["pin-entry"] == "idle"


def test_a_mac_made_on_the_page_equals_openssls(page):
    panel(page, "crypto")
    data = bytes(range(40))
    fill(page, "#mac-form", key="MACX919", data=data.hex())
    find(page, "#mac-generate").click()
    wait_for(page, lambda: text(page, "#mac-hex") != "")
    assert text(page, "#mac-hex") == oracle.retail_mac(MAC_KEY, data).hex().upper()
    fill(page, "#mac-form", mac=text(page, "#mac-hex"))
    find(page, "#mac-verify").click()
    assert result_of(page, "#mac-result", before="MAC made") == "the MAC is right"
    shoot(page, "crypto")


def test_an_apdu_on_the_simulated_card(page, rig):
    assert rig.pad.say("card insert 1").startswith("ok")
    panel(page, "cards")
    Select(find(page, "#card-service")).select_by_value("qxicc1")
    find(page, "#card-on").click()
    wait_for(page, lambda: text(page, "#card-atr") != "")
    assert text(page, "#card-atr") == "3B680000" + b"QXICC001".hex().upper()
    fill(page, "#card-form", apdu="00B0000010")
    find(page, "#card-send").click()
    wait_for(page, lambda: text(page, "#card-sw") != "")
    assert (text(page, "#card-response"), text(page, "#card-sw")) == (bytes(range(16)).hex().upper(), "9000")
    shoot(page, "cards")
    find(page, "#card-off").click()
    assert result_of(page, "#card-result", before="exchanged") == "powered off"


def test_the_health_view_draws_the_session_and_the_pads_state_from_the_figures(page, rig):
    """The session so far (key imports, a PIN, a MAC, an APDU) as curves per command, and the pad's
    line pulled and given back as a stretch of offline in its state band."""
    panel(page, "health")
    drawn = '#health-commands [data-command="{}"] polyline'
    for command in ("KeyManagement.ImportKey", "Keyboard.PinEntry", "Crypto.GenerateAuthentication"):
        wait_for(page, lambda: len(page.find_elements(By.CSS_SELECTOR, drawn.format(command))) == 2, timeout=3 * WAIT)
    assert not page.find_elements(By.CSS_SELECTOR, '#health-commands [data-command="CardReader.Reset"]'), \
        "a command that never ran has no chart"
    assert text(page, "#health-device") == "The pad is online"
    state_shown = lambda: find(page, "#health-device").get_attribute("data-state")  # noqa: E731
    rig.pad.stop()
    wait_for(page, lambda: state_shown() == "offline", timeout=3 * WAIT)
    assert page.find_elements(By.CSS_SELECTOR, '#health-states rect[data-state="offline"]')
    rig.pad.start()
    wait_for(page, lambda: state_shown() == "online", timeout=3 * WAIT)
    wait_for(page, lambda: len(page.find_elements(By.CSS_SELECTOR, '#health-states rect[data-state="online"]')) == 2)
    shoot(page, "health")


def test_the_message_log_keeps_no_card_number_or_key_in_clear(page):
    panel(page, "messages")
    find(page, "#log-copy").click()
    lines = find(page, "#log-export").get_attribute("value").splitlines()
    messages = [json.loads(line)["message"] for line in lines]
    names = {m["header"]["name"] for m in messages}
    assert {"PinPad.GetPinBlock", "KeyManagement.ImportKey", "Keyboard.KeyEvent"} <= names
    everything = "\n".join(lines)
    assert ACCOUNT not in everything and "401234**7890" in everything
    for key in (MASTER, PIN_KEY, MAC_KEY):
        assert key.hex() not in everything.lower()
        assert rig_support.b64(key) not in everything
    assert rig_support.b64(MASTER) not in page.page_source
    find(page, "#log-filter").send_keys("GetPinBlock")
    wait_for(page, lambda: text(page, "#log-count").startswith("3 of"))  # command, acknowledge, completion
    rows = page.find_elements(By.CSS_SELECTOR, "#log details summary")
    assert len(rows) == 3 and all("PinPad.GetPinBlock" in row.text for row in rows)
    rows[0].click()
    shoot(page, "messages")
    find(page, "#log-filter").clear()


def test_a_filter_over_ten_thousand_messages(page):
    page.set_script_timeout(WAIT)
    measured = page.execute_async_script("""
        const done = arguments[arguments.length - 1];
        import('/js/main.js').then(({ log }) => {
          for (let i = 0; i < 10000; i++) {
            log.add('in', 'qxepp', {header: {type: 'completion', name: i % 2 ? 'Common.Status' : 'Crypto.CryptoData',
                                             requestId: i + 1, completionCode: 'success'}, payload: {}});
          }
          const filter = document.getElementById('log-filter');
          const start = performance.now();
          filter.value = 'CryptoData';
          filter.dispatchEvent(new Event('input'));
          const took = performance.now() - start;
          const matching = log.matching;
          filter.value = '';
          filter.dispatchEvent(new Event('input'));
          done({took, matching, total: log.entries.length});
        });""")
    print(f"\nconsole: a filter over {measured['total']} messages took {measured['took']:.1f} ms")
    assert measured["matching"] == 5000
    assert text(page, "#log-count").startswith(f"{measured['total']} of {measured['total']} messages")


def test_every_panel_fits_its_width_at_200_percent_zoom(page):
    """Half the window's width in CSS pixels is what 200 % zoom leaves: no panel may need a sideways scroll."""
    page.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                         {"width": 550, "height": 450, "deviceScaleFactor": 2, "mobile": False})
    try:
        for name in ("services", "keys", "ceremony", "pin", "crypto", "cards", "messages", "health"):
            panel(page, name)
            overflow = page.execute_script("return document.documentElement.scrollWidth - innerWidth;")
            assert overflow <= 0, f"{name} is {overflow} px too wide"
    finally:
        page.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def test_the_page_shows_a_lost_service_and_reconnects_by_itself(page, rig):
    panel(page, "services")
    stop_service(rig)
    wait_for(page, lambda: state(page) == "lost")
    assert "Connection lost" in text(page, "#connection")
    start_service_again(rig)
    wait_for(page, lambda: state(page) == "open", timeout=3 * WAIT)
    panel(page, "keys")
    find(page, "#keys-refresh").click()
    wait_for(page, lambda: page.find_elements(By.CSS_SELECTOR, "#key-table tr[data-key=PINKEY]"))


def test_the_services_panel_names_the_pages_let_in(page, loop):
    """Last in this file: it takes the browser to a service of its own."""
    assert not find(page, "#allowed-origins").is_displayed(), "no origin allowed, nothing said"
    folder = Path(tempfile.mkdtemp(prefix="qx_console_"))
    folder.chmod(0o700)
    allowing = rig_support.Rig(folder, loop, ("--allow-origin", "http://localhost:8080"))
    try:
        page.get(f"http://127.0.0.1:{allowing.port}/")
        wait_for(page, lambda: find(page, "#allowed-origins").is_displayed())
        note = text(page, "#allowed-origins")
        assert "http://localhost:8080" in note and "import keys and read PIN blocks" in note
    finally:
        allowing.close()
