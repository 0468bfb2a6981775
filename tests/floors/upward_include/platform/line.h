// SPDX-License-Identifier: Apache-2.0
// A platform header that reaches up to the line, which the floors forbid.
#pragma once

#include "base/reasons.h"
#include "link/comm_port.h"
