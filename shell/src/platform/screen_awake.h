#pragma once

#include <memory>

namespace varnelo::platform {

// Keeps the display on while held: no screen saver, no blanking, no power-saving of the
// monitor. A till must show its sale to the customer however long nobody touches it.
// Released when this object goes; the system also drops the hold when the process ends.
class ScreenAwake {
public:
    ScreenAwake() = default;
    ~ScreenAwake() { release(); }
    ScreenAwake(const ScreenAwake&) = delete;
    ScreenAwake& operator=(const ScreenAwake&) = delete;

    // Whether the system took the request; false where there is no way to ask (a display
    // server without the screen-saver extension, Wayland, an unknown system). On X a desktop's
    // own screen saver, if one runs, is asked as well; its answer comes later and is not waited
    // for.
    bool hold();
    void release();
    bool held() const { return held_; }

    // What was asked of whom; only the X11 build makes one.
    struct Requests;

private:
    bool held_ = false;
    std::shared_ptr<Requests> requests_;
};

}  // namespace varnelo::platform
