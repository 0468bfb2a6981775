// SPDX-License-Identifier: Apache-2.0
// The network side reaching for the pad: the floors check must name this include.
#include "pad/worker.h"
