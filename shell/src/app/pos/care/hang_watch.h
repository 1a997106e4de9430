#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace varnelo::app {

class DialogPage;

// A POS page stuck in a script loop freezes the till for good: its renderer is alive, so the
// dead-renderer path never brings it back, and the engine's own "page unresponsive" question
// would need a person. While the page is shown in a window it is asked every `kAskEveryMs`
// for a trivial answer; once `kAnswerLimitMs` have passed since its last answer, its render
// process is ended, and the window brings the page back as after any renderer that died, with
// a notice. The time counts from the last answer, not from the question, and is looked at every
// `kCheckEveryMs`, so a page that stops answering is ended within a second of the limit. A
// page that is only busy for a few seconds is left alone, and so is one whose dialog (alert,
// confirm, prompt, the leave-page question, the print dialog, the file picker) is on screen:
// its renderer waits for the operator. A page that is loading is left alone for
// `kLoadGraceMs`, not until its load finishes: a page that keeps one request open (an image
// that never comes) would otherwise never be asked.
class HangWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kAskEveryMs = 3'000;
    static constexpr int kCheckEveryMs = 1'000;
    static constexpr int kAnswerLimitMs = 15'000;
    static constexpr int kLoadGraceMs = 10'000;

    explicit HangWatch(DialogPage* page);

Q_SIGNALS:
    // For tests: the page's render process was ended for not answering.
    void renderer_ended();

private:
    void check();
    bool may_be_asked() const;
    void end_renderer();
    // Drops the question under way: its answer may be lost with the document it went to.
    void forget_question();

    QPointer<DialogPage> page_;
    QTimer timer_;
    // Since the page last answered, or last could not have been asked.
    QElapsedTimer silent_;
    QElapsedTimer loading_since_;
    bool loading_ = false;
    bool waiting_ = false;
    quint64 question_ = 0;
};

}  // namespace varnelo::app
