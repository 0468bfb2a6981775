// SPDX-License-Identifier: Apache-2.0
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace qxtest {

namespace {

// Runs a throwaway X server and clicks on windows in it through the XTest extension. The
// VirtualDisplay constructor forks Xvfb and blocks until the server has reported its display
// number through a pipe, so the stored name can be connected to at once. An XTestPointer opens its
// own connection to that name; windowOf looks up a process's window, and click takes the id it
// returns. The display must outlive the pointer, whose destructor still talks to the server.
constexpr int kStartDeadlineMs = 30000;

Display* dpy(void* display) { return static_cast<Display*>(display); }

}  // namespace

VirtualDisplay::VirtualDisplay() {
    int ready[2];
    if (pipe(ready) != 0) {
        throw std::runtime_error("pipe");
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // Ends with the test even when the test does not end cleanly; keeps
        // its chatter off the test's output.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        // Xvfb picks a free display number and writes it to the pipe once it
        // accepts connections; it listens on its local socket only.
        const std::string fd = std::to_string(ready[1]);
        // The pipe's write end stays open across the exec, so Xvfb can be given its number. If the
        // exec fails, _exit ends the child without running the exit handlers copied from the test.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's copy closed, a child that dies early gives end of file on the pipe;
    // otherwise the loop below would sit out its whole deadline.
    close(ready[1]);
    std::string number;
    pollfd p{ready[0], POLLIN, 0};
    char chunk[16];
    // The number may arrive in pieces, so reading goes on up to the newline: "99\n" becomes ":99".
    // The deadline applies to each wait, not to the loop as a whole.
    while (number.find('\n') == std::string::npos && poll(&p, 1, kStartDeadlineMs) > 0) {
        const ssize_t got = read(ready[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        number.append(chunk, static_cast<size_t>(got));
    }
    close(ready[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    name_ = ":" + number.substr(0, number.find('\n'));
}

VirtualDisplay::~VirtualDisplay() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

XTestPointer::XTestPointer(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) {
        throw std::runtime_error("cannot open display " + display);
    }
    int event, error, major, minor;
    if (!XTestQueryExtension(dpy(display_), &event, &error, &major, &minor)) {
        XCloseDisplay(dpy(display_));
        throw std::runtime_error("the X server has no XTest extension");
    }
}

XTestPointer::~XTestPointer() {
    XCloseDisplay(dpy(display_));
}

unsigned long XTestPointer::windowOf(pid_t pid) const {
    Display* d = dpy(display_);
    // True means look up only: if no client has created the atom yet, no window can carry a
    // process id.
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
    if (pidAtom == None) {
        return 0;
    }
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        return 0;
    }
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable) {
            continue;
        }
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &value) == Success &&
            value) {
            // Xlib hands back format 32 items as longs, even where a long has 64 bits, hence the
            // cast.
            if (format == 32 && items == 1 && *reinterpret_cast<unsigned long*>(value) == static_cast<unsigned long>(pid)) {
                found = children[i];
            }
            XFree(value);
        }
    }
    if (children) {
        XFree(children);
    }
    return found;
}

void XTestPointer::click(unsigned long window, int x, int y) const {
    Display* d = dpy(display_);
    int rootX = 0, rootY = 0;
    Window child;
    // XTest moves the pointer in root coordinates: (20, 10) in a window placed at (100, 50)
    // becomes (120, 60).
    XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(d, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    // Sends the queued requests and waits until the server has handled them, not until the program
    // has reacted.
    XSync(d, False);
}

}  // namespace qxtest
