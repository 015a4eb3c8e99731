// F8 and F9 from anywhere: key grabs on the root window (with and without
// Caps Lock and Num Lock), served on a thread of their own with their own
// connection to the display.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Before any X11 header of the users: its macros (None) would clash.
#include "support/threads.hpp"

namespace lumivex::recorder {

class X11Hotkeys {
  public:
    enum Key { F8 = 8, F9 = 9 };
    // `on_key` runs on the hotkeys' thread for every press of a grabbed key.
    explicit X11Hotkeys(std::function<void(Key)> on_key, const std::string& display = {});
    ~X11Hotkeys();
    X11Hotkeys(const X11Hotkeys&) = delete;
    X11Hotkeys& operator=(const X11Hotkeys&) = delete;

    bool ok() const { return ok_; }
    // Holds a key's grab only while it can act, so other programs have it
    // the rest of the time. Both are held from the start (to tell a key
    // another program holds); the grabs change on the keys' own thread.
    void set_grabbed(Key key, bool grabbed);
    // The keys another program had grabbed already ("F8", "F9").
    const std::vector<std::string>& taken() const { return taken_; }

  private:
    void serve();

    struct State;
    std::unique_ptr<State> s_;
    std::function<void(Key)> on_key_;
    std::vector<std::string> taken_;
    bool ok_ = false;
    std::thread thread_;
};

}  // namespace lumivex::recorder
