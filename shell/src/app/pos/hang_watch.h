#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace varnelo::app {

class RemotePage;

// A POS page stuck in a script loop freezes the till for good: its renderer is alive, so the
// dead-renderer path never brings it back, and the engine's own "page unresponsive" question
// would need a person. While the page is shown in a window it is asked every `kCheckEveryMs`
// for a trivial answer; one that has not come after `kAnswerLimitMs` ends its render process,
// and the window brings the page back as after any renderer that died, with a notice. A page
// that is only busy for a few seconds is left alone, and so is one whose dialog (alert,
// confirm, prompt, the leave-page question, the print dialog, the file picker) is on screen:
// its renderer waits for the operator. A page that is loading is left alone for
// `kLoadGraceMs`, not until its load finishes: a page that keeps one request open (an image
// that never comes) would otherwise never be asked.
class HangWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kCheckEveryMs = 3'000;
    static constexpr int kAnswerLimitMs = 15'000;
    static constexpr int kLoadGraceMs = 10'000;

    explicit HangWatch(RemotePage* page);

Q_SIGNALS:
    // For tests: the page's render process was ended for not answering.
    void renderer_ended();

private:
    void check();
    bool may_be_asked() const;
    void end_renderer();
    // Drops the question under way: its answer may be lost with the document it went to.
    void forget_question();

    QPointer<RemotePage> page_;
    QTimer timer_;
    QElapsedTimer asked_;
    QElapsedTimer loading_since_;
    bool loading_ = false;
    bool waiting_ = false;
    quint64 question_ = 0;
};

}  // namespace varnelo::app
