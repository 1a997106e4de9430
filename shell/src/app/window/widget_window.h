#pragma once

#include <QPointer>
#include <optional>
#include <string>

#include "core/window_geometry.h"

class QWidget;

namespace varnelo::app {

// A top-level widget seen through the geometry tracker's eyes, in physical pixels. Every
// question is answered from the window as it is now (its screen, its frame); a widget that is
// gone answers nothing and refuses every change.
class WidgetWindow final : public core::TrackedWindow {
public:
    WidgetWindow(QWidget* widget, std::string label);

    std::string label() const override { return label_; }
    std::optional<core::PhysicalSize> inner_size() const override;
    std::optional<core::PhysicalPoint> outer_position() const override;
    std::optional<bool> is_maximized() const override;
    std::optional<bool> is_minimized() const override;
    bool set_outer_position(core::PhysicalPoint position) override;
    bool set_inner_size(core::PhysicalSize size) override;
    bool maximize() override;

private:
    void leave_maximized();
    // The ratio of the screen the window is on now (a restore may just have moved it).
    qreal ratio() const;

    QPointer<QWidget> widget_;
    std::string label_;
};

}  // namespace varnelo::app
