// SPDX-License-Identifier: Apache-2.0
// A base header, which every floor may include.
#pragma once
