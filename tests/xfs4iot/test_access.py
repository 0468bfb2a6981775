# SPDX-License-Identifier: Apache-2.0
"""Who may connect from this machine: a client is known by the user that owns its socket. Root and
the service's own user are served; another user only when --allow-user or --allow-group names it
(its supplementary groups count). Two real users connect: root, and a throw-away user made here."""
import os
import pwd
import subprocess

import pytest

from conftest import WAIT, machine_address

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="making a second user and connecting as it needs root")

# A client of its own, run as the user under test: the completion code of a Status, or the HTTP
# status that refused the upgrade.
CLIENT = r"""
import asyncio, json, sys
import websockets

async def status(uri):
    try:
        async with websockets.connect(uri, open_timeout=10) as ws:
            await ws.send(json.dumps({"header": {"name": "Common.Status", "requestId": 1, "type": "command",
                                                 "version": "2.0"}, "payload": {}}))
            while True:
                message = json.loads(await asyncio.wait_for(ws.recv(), 10))
                if message["header"]["type"] == "completion":
                    return message["header"]["completionCode"]
    except websockets.exceptions.InvalidStatusCode as refused:
        return str(refused.status_code)

print(asyncio.run(status(sys.argv[1])))
"""


@pytest.fixture(scope="module")
def user():
    """A system user with no home, in a supplementary group of the test's own; removed after."""
    tag = f"qxt{os.getpid() % 100000}"
    name, group = tag + "u", tag + "g"
    subprocess.run(["groupadd", "--system", group], check=True, capture_output=True)
    try:
        subprocess.run(["useradd", "--system", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin",
                        "--groups", group, name], check=True, capture_output=True)
        try:
            yield {"user": name, "uid": str(pwd.getpwnam(name).pw_uid), "group": group}
        finally:
            subprocess.run(["userdel", name], check=True, capture_output=True)
    finally:
        subprocess.run(["groupdel", group], check=True, capture_output=True)


def status_as(who, uri, user):
    """What the client gets when run as root or as the throw-away user."""
    become = [] if who == "root" else ["setpriv", f"--reuid={user['user']}", f"--regid={user['user']}", "--init-groups"]
    done = subprocess.run([*become, "/usr/bin/python3", "-c", CLIENT, uri], capture_output=True, text=True,
                          timeout=3 * WAIT, cwd="/", env={"PATH": "/usr/bin:/bin", "PYTHONDONTWRITEBYTECODE": "1"})
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


# Each case: the options ({user}, {uid}, {group} filled in), who connects, and what it gets.
WHO = {
    "by default, root": ((), "root", "success"),
    "by default, another user": ((), "user", "403"),
    "the user allowed by name": (("--allow-user", "{user}"), "user", "success"),
    "the user allowed by uid": (("--allow-user", "{uid}"), "user", "success"),
    "another user allowed": (("--allow-user", "nobody"), "user", "403"),
    "its supplementary group allowed": (("--allow-group", "{group}"), "user", "success"),
    "root, with a group allowed": (("--allow-group", "{group}"), "root", "success"),
    "a group it is not in": (("--allow-group", "nogroup"), "user", "403"),
    "an unknown group": (("--allow-group", "qx-no-such-group"), "user", "403"),
}


@pytest.mark.parametrize("options, who, expected", WHO.values(), ids=WHO.keys())
def test_only_allowed_users_are_served_over_loopback(make_rig, user, options, who, expected):
    rig = make_rig(*(option.format(**user) for option in options))
    assert status_as(who, rig.uri("qxepp"), user) == expected


def test_a_refused_user_is_logged_once_with_the_reason(make_rig, user):
    rig = make_rig()
    for _ in range(3):
        assert status_as("user", rig.uri("qxepp"), user) == "403"
    refusals = [line for line in rig.service_log().splitlines() if line.startswith("refused ")]
    assert refusals == [f"refused uid {user['uid']} ({user['user']}) at 127.0.0.1: not an allowed user or group"]


def test_beyond_loopback_a_program_of_this_machine_is_still_known_by_its_user(make_rig, user):
    address = machine_address()
    if address is None:
        pytest.skip("this machine has no address beyond loopback")
    rig = make_rig("--insecure-plain-ws", host=address)
    assert status_as("root", rig.uri("qxepp"), user) == "success"
    assert status_as("user", rig.uri("qxepp"), user) == "403"
