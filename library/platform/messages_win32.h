// SPDX-License-Identifier: Apache-2.0
// Window-message dispatch shared by the Win32 platform files.
#pragma once

namespace qx::platform {

// Takes one message of any window of the calling thread off its queue, if
// there is one, and translates and dispatches it. Never blocks.
void DispatchOneMessage();

}  // namespace qx::platform
