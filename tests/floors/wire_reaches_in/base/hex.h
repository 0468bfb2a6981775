// SPDX-License-Identifier: Apache-2.0
// A base header, which the library's higher floors may include; the wire tables may not.
#pragma once
