#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A short soak (a minute or two): fails on a result the fault does not allow,
# a changed key store after a refused load, a grown descriptor count or a leak.
set -Eeuo pipefail
trap 'echo "soak: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/../.."
scripts/soak.sh --commands "${SOAK_COMMANDS:-3000}" --fault-rate 0.01
