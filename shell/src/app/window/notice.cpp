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
constexpr int kVisibleMs = 6000;
constexpr int kMargin = 24;

// Keeps the notice at the bottom centre of its window through resizes and fullscreen changes.
class NoticeLabel : public QLabel {
public:
    explicit NoticeLabel(QWidget* window) : QLabel(window) {
        setObjectName(kNoticeName);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
        setTextFormat(Qt::PlainText);
        hide_timer_.setSingleShot(true);
        QObject::connect(&hide_timer_, &QTimer::timeout, this, &QWidget::hide);
        window->installEventFilter(this);
    }

    void present(const QString& text, NoticeKind kind) {
        setStyleSheet(kind == NoticeKind::error
                          ? "QLabel { background: #b3261e; color: white; border-radius: 8px;"
                            " padding: 10px 18px; font-size: 15px; }"
                          : "QLabel { background: rgba(32, 33, 36, 0.92); color: white;"
                            " border-radius: 8px; padding: 10px 18px; font-size: 15px; }");
        setText(text);
        place();
        show();
        raise();
        hide_timer_.start(kVisibleMs);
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
        const int max_width = std::max(200, std::min(640, window->width() - 2 * kMargin));
        setMaximumWidth(max_width);
        adjustSize();
        move((window->width() - width()) / 2, window->height() - height() - kMargin);
    }

    QTimer hide_timer_;
};

}  // namespace

void show_notice(QWidget* window, const QString& text, NoticeKind kind) {
    if (!window) {
        return;
    }
    // Only this file creates children with this name, so the cast is safe.
    auto* label = static_cast<NoticeLabel*>(
        window->findChild<QLabel*>(kNoticeName, Qt::FindDirectChildrenOnly));
    if (!label) {
        label = new NoticeLabel(window);
    }
    label->present(text, kind);
}

QString current_notice(const QWidget* window) {
    if (!window) {
        return {};
    }
    const auto* label = window->findChild<const QLabel*>(kNoticeName, Qt::FindDirectChildrenOnly);
    return label && label->isVisible() ? label->text() : QString();
}

}  // namespace varnelo::app
