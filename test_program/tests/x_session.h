// SPDX-License-Identifier: Apache-2.0
// A private X server and a pointer driven through its XTest extension, for
// tests that click a real program the way a person does. The X types stay in
// x_session.cpp, away from Qt's headers.
#pragma once

#include <string>
#include <sys/types.h>

namespace qxtest {

// Xvfb on the first free display number, ended with the object.
class VirtualDisplay {
public:
    VirtualDisplay();  // throws std::runtime_error when Xvfb does not start
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }  // ":N", for DISPLAY

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Real input events: XTest moves the server's pointer and presses its button,
// so the click reaches the program through its ordinary event queue.
class XTestPointer {
public:
    explicit XTestPointer(const std::string& display);  // throws when XTest is missing
    ~XTestPointer();
    XTestPointer(const XTestPointer&) = delete;
    XTestPointer& operator=(const XTestPointer&) = delete;

    // The viewable top-level window that process `pid` mapped, or 0.
    unsigned long windowOf(pid_t pid) const;
    // Clicks button 1 at (x, y) of `window`'s own coordinates.
    void click(unsigned long window, int x, int y) const;

private:
    void* display_ = nullptr;
};

}  // namespace qxtest
