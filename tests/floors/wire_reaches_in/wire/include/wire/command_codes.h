// SPDX-License-Identifier: Apache-2.0
// A wire table that reaches into the library beside it: the simulator and the
// trace decoder, which read the wire tables, would get the library's internals.
#pragma once

#include "QX_EPP_API.h"
#include "base/hex.h"
