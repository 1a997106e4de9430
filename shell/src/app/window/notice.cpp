/*
 * Lays text labels over a window's content as its direct children. Each window has at most one
 * short and one lasting label, made on first use, found again by object name and hidden rather
 * than deleted, so the child tree is the only state kept between calls. Showing a text styles,
 * fills and places the label, then raises it; a short one also starts a timer that hides it. The
 * label watches its window's events to keep its place, and the readers return text only while the
 * label is visible.
 */
#include "app/window/notice.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace varnelo::app {

namespace {

constexpr const char* kNoticeName = "varnelo-notice";
constexpr const char* kLastingName = "varnelo-lasting-notice";
constexpr int kVisibleMs = 6000;
constexpr int kMargin = 24;
constexpr int kLastingMargin = 6;

// Keeps the notice in its place (a short one at the bottom centre, a lasting one at the top)
// through resizes and fullscreen changes.
class NoticeLabel : public QLabel {
public:
    NoticeLabel(QWidget* window, bool lasting) : QLabel(window), lasting_(lasting) {
        setObjectName(lasting ? kLastingName : kNoticeName);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        // A lasting line stays one line (one per printer), so it stays small.
        setWordWrap(!lasting);
        setAlignment(Qt::AlignCenter);
        // Without this, QLabel would guess the format, and a message that looks like markup would
        // be rendered instead of shown as written.
        setTextFormat(Qt::PlainText);
        hide_timer_.setSingleShot(true);
        QObject::connect(&hide_timer_, &QTimer::timeout, this, &QWidget::hide);
        window->installEventFilter(this);
    }

    // The style and text must be set before place(), because adjustSize() measures the label with
    // its current font, padding and content.
    void present(const QString& text, NoticeKind kind) {
        setStyleSheet(kind == NoticeKind::error
                          ? "QLabel { background: #b3261e; color: white; border-radius: 8px;"
                            " padding: 10px 18px; font-size: 15px; }"
                          : "QLabel { background: rgba(32, 33, 36, 0.92); color: white;"
                            " border-radius: 8px; padding: 10px 18px; font-size: 15px; }");
        if (lasting_) {
            setStyleSheet(
                "QLabel { background: rgba(179, 38, 30, 0.92); color: white;"
                " border-radius: 6px; padding: 4px 12px; font-size: 13px; }");
        }
        setText(text);
        place();
        show();
        raise();
        if (!lasting_) {
            // Starting a running timer restarts it, so a newer notice gets its full time instead
            // of what was left of the previous one's.
            hide_timer_.start(kVisibleMs);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() &&
            (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
            place();
        }
        return false;
    }

private:
    void place() {
        const auto* window = parentWidget();
        // A window 1000 wide gives 640, one 500 wide gives 452 (500 - 48), and one 220 wide gives
        // 200, since the lower bound wins over the margins.
        const int max_width = std::max(200, std::min(640, window->width() - 2 * kMargin));
        setMaximumWidth(max_width);
        adjustSize();
        move((window->width() - width()) / 2,
             lasting_ ? kLastingMargin : window->height() - height() - kMargin);
    }

    bool lasting_;
    QTimer hide_timer_;
};

NoticeLabel* label_of(QWidget* window, bool lasting) {
    // Only this file creates children with these names, so the cast is safe.
    auto* label = static_cast<NoticeLabel*>(window->findChild<QLabel*>(
        lasting ? kLastingName : kNoticeName, Qt::FindDirectChildrenOnly));
    return label ? label : new NoticeLabel(window, lasting);
}

QString text_of(const QWidget* window, const char* name) {
    if (!window) {
        return {};
    }
    const auto* label = window->findChild<const QLabel*>(name, Qt::FindDirectChildrenOnly);
    // isVisible() is also false while the window itself is hidden, so the result is then empty
    // even if the label was never hidden.
    return label && label->isVisible() ? label->text() : QString();
}

}  // namespace

void show_notice(QWidget* window, const QString& text, NoticeKind kind) {
    if (window) {
        label_of(window, false)->present(text, kind);
    }
}

QString current_notice(const QWidget* window) {
    return text_of(window, kNoticeName);
}

void show_lasting_notice(QWidget* window, const QString& text) {
    if (!window) {
        return;
    }
    if (text.isEmpty()) {
        // Looked up directly rather than through label_of(), so clearing a notice that was never
        // shown creates no label.
        if (QWidget* label = window->findChild<QLabel*>(kLastingName, Qt::FindDirectChildrenOnly)) {
            label->hide();
        }
        return;
    }
    label_of(window, true)->present(text, NoticeKind::error);
}

QString lasting_notice(const QWidget* window) {
    return text_of(window, kLastingName);
}

}  // namespace varnelo::app
