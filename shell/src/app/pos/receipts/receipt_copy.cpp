#include "app/pos/receipts/receipt_copy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "app/window/builtin_scheme.h"
#include "app/window/page_lockdown.h"

namespace varnelo::app {

namespace {

constexpr const char* RECEIPTS_SCRIPT = "varnelo-receipts";
constexpr const char* PRINT_CALLS_SCRIPT = "varnelo-print-calls";
// What receipts.js writes to its page's console when a copy was made.
constexpr const char* RECEIPT_MADE = "varnelo-receipt-made";

// A copy this large is still printed (it is written into its page, not handed over as a
// data: URL); one beyond it is no receipt.
constexpr qsizetype MAX_COPY = 64 * 1024 * 1024;
// How long the copy's images, style sheets and fonts may take to arrive; it is printed with
// what it has then.
constexpr int LOAD_LIMIT_MS = 10'000;
constexpr int LOAD_CHECK_MS = 15;
// How long the end of the run waits for the PDFs its pages were asked for.
constexpr int END_WAIT_MS = 10'000;

const QString& receipts_source() {
    static const QString source = resource_text(":/shell/receipts.js");
    return source;
}

void add_profile_script(QWebEngineProfile& profile, const char* name,
                        QWebEngineScript::ScriptWorldId world, const QString& source) {
    QWebEngineScriptCollection& scripts = *profile.scripts();
    if (!scripts.find(QLatin1String(name)).isEmpty()) {
        return;
    }
    QWebEngineScript script;
    script.setName(QLatin1String(name));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(source);
    scripts.insert(script);
}

// `text` as a JavaScript string literal.
QString js_string(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1).chopped(1));
}

// Writes the copy into its page.
constexpr const char* WRITE_SCRIPT = R"JS(((html) => {
  document.open();
  document.write(html);
  document.close();
  return true;
})(%1))JS";

// Whether the copy has all it will print: its images, style sheets and the fonts its layout
// uses (laying it out starts their loads).
constexpr const char* READY_SCRIPT = R"JS((() => {
  if (document.body) { void document.body.offsetHeight; }
  return document.readyState === 'complete' && document.fonts.status === 'loaded';
})())JS";

// The copy's own @page margins in points, [top, right, bottom, left] (null for a side it does
// not set). The engine lays a page out with the margins it is handed and ignores the
// document's, so they are read here and handed over.
constexpr const char* PAGE_MARGINS_SCRIPT = R"JS((() => {
  const sides = ['top', 'right', 'bottom', 'left'];
  const found = [null, null, null, null];
  const for_print = (media) => !media || (/\bprint\b|^\s*all\s*$/.test(media) &&
                                          !/\bnot\s+print\b/.test(media));
  const visit = (rules) => {
    for (const rule of rules) {
      if (rule instanceof CSSPageRule && rule.selectorText === '') {
        sides.forEach((side, i) => {
          const value = rule.style.getPropertyValue('margin-' + side);
          if (value) { found[i] = value; }
        });
      } else if (rule instanceof CSSMediaRule && for_print(rule.media.mediaText)) {
        visit(rule.cssRules);
      }
    }
  };
  for (const sheet of Array.from(document.styleSheets)) {
    try {
      if (!sheet.disabled && for_print(sheet.media.mediaText)) { visit(sheet.cssRules); }
    } catch (e) {}
  }
  const probe = document.createElement('div');
  // Out of the reach of the document's own rules for its elements (padding, max-width).
  probe.style.cssText = 'all:initial;display:block;position:absolute;visibility:hidden;height:0';
  (document.body || document.documentElement).appendChild(probe);
  const points = found.map((value) => {
    if (value === null || value.includes('%') || value === 'auto') { return null; }
    probe.style.setProperty('width', value);
    return probe.getBoundingClientRect().width * 0.75;
  });
  probe.remove();
  return points;
})())JS";

// The page a copy is laid out in: no scripts of the page's own (they ran in the original, and
// must not run twice), and nowhere to go but the copy itself and the frames inside it.
class CopyPage : public ShellPage {
public:
    CopyPage(QWebEngineProfile* profile, QObject* parent) : ShellPage(profile, parent) {
        settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) override {
        if (!is_main_frame) {
            return url.scheme() == QLatin1String("about");  // the copied frames' srcdoc
        }
        return !std::exchange(loaded_once_, true);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    bool loaded_once_ = false;
};

// One copy on its way to a PDF: loaded, written, waited for, laid out.
//
// Once its page has been asked for the PDF, the page must live until the answer: Qt 6.4 hands
// the PDF to the page it was asked of even when that page has been deleted meanwhile, and the
// shell crashes (a window closed, or the shell quit, while a receipt was being laid out). So a
// layout that is printing when its owner goes leaves the owner (before the owner deletes its
// children) without its delivery, and is deleted at the end of the run, after its PDF came.
class CopyLayout : public QObject {
public:
    CopyLayout(QWebEngineProfile* profile, const ReceiptCopy& copy, const QPageLayout& layout,
               QObject* owner, std::function<void(const QByteArray&)> done)
        : QObject(owner),
          page_(new CopyPage(profile, this)),
          layout_(layout),
          done_(std::move(done)) {
        all().insert(this);
        connect(owner, &QObject::destroyed, this, [this] {
            if (printing_) {
                done_ = nullptr;
                setParent(nullptr);
            }
        });
        connect(page_, &QWebEnginePage::loadFinished, this, [this, html = copy.html](bool ok) {
            if (!ok) {
                finish({});
                return;
            }
            clock_.start();
            page_->runJavaScript(QString::fromLatin1(WRITE_SCRIPT).arg(js_string(html)),
                                 QWebEngineScript::ApplicationWorld,
                                 [self = QPointer<CopyLayout>(this)](const QVariant&) {
                                     if (self) {
                                         self->check();
                                     }
                                 });
        });
        page_->setHtml(QStringLiteral("<!doctype html><title></title>"), copy.url);
    }

    ~CopyLayout() override { all().remove(this); }

    // Every layout there is, for the end of the run.
    static QSet<CopyLayout*>& all() {
        static QSet<CopyLayout*> layouts;
        return layouts;
    }
    bool printing() const { return printing_; }

private:
    void check() {
        page_->runJavaScript(QString::fromLatin1(READY_SCRIPT), QWebEngineScript::ApplicationWorld,
                             [self = QPointer<CopyLayout>(this)](const QVariant& ready) {
                                 if (!self) {
                                     return;
                                 }
                                 if (ready.toBool() || self->clock_.elapsed() > LOAD_LIMIT_MS) {
                                     self->print();
                                 } else {
                                     QTimer::singleShot(LOAD_CHECK_MS, self, [self] {
                                         if (self) {
                                             self->check();
                                         }
                                     });
                                 }
                             });
    }

    void print() {
        page_->runJavaScript(QString::fromLatin1(PAGE_MARGINS_SCRIPT),
                             QWebEngineScript::ApplicationWorld,
                             [self = QPointer<CopyLayout>(this)](const QVariant& answer) {
                                 if (self) {
                                     self->print_with_margins(answer.toList());
                                 }
                             });
    }

    void print_with_margins(const QVariantList& margins) {
        QMarginsF points = layout_.margins(QPageLayout::Point);
        const auto side = [&](int i, qreal fallback) {
            bool number = false;
            const qreal value = margins.value(i).toReal(&number);
            return number && std::isfinite(value) && value >= 0 ? value : fallback;
        };
        points = QMarginsF(side(3, points.left()), side(0, points.top()), side(1, points.right()),
                           side(2, points.bottom()));
        layout_ = QPageLayout(layout_.pageSize(), layout_.orientation(), points, QPageLayout::Point,
                              QMarginsF());
        printing_ = true;
        page_->printToPdf(
            [self = QPointer<CopyLayout>(this)](const QByteArray& pdf) {
                if (self) {
                    self->printing_ = false;
                    self->finish(pdf);
                }
            },
            layout_);
    }

    void finish(const QByteArray& pdf) {
        // One that left its owner stays until the end of the run: deleted on its own, after
        // its owner had gone, its page now and then took the engine down with it.
        if (parent()) {
            deleteLater();
        }
        if (done_) {
            std::exchange(done_, nullptr)(pdf);
        }
    }

    CopyPage* page_;
    QPageLayout layout_;
    std::function<void(const QByteArray&)> done_;
    QElapsedTimer clock_;
    bool printing_ = false;  // the page was asked for the PDF and has not answered yet
};

bool web_address(const QUrl& url) {
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// A copy as receipts.js hands it over; none when it holds no document. Its address is where
// relative addresses and cookies come from: a frame of about:blank or srcdoc has its page's.
std::optional<ReceiptCopy> copy_from(const QString& text, const QUrl& page_url) {
    if (text.isEmpty() || text.size() > MAX_COPY) {
        return std::nullopt;
    }
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    ReceiptCopy copy;
    copy.html = object.value(QStringLiteral("html")).toString();
    copy.title = object.value(QStringLiteral("title")).toString();
    copy.url = QUrl(object.value(QStringLiteral("url")).toString());
    if (!web_address(copy.url)) {
        copy.url = page_url;
    }
    if (copy.html.isEmpty()) {
        return std::nullopt;
    }
    return copy;
}

// Calls `call` of receipts.js in `page`'s top document. The definitions come along: a
// document written over its first one may not have them yet.
void run_receipts_call(QWebEnginePage* page, const char* call,
                       std::function<void(const QVariant&)> done) {
    page->runJavaScript(
        receipts_source() + QStringLiteral("\n;window.__varneloReceipt.") + QLatin1String(call),
        QWebEngineScript::ApplicationWorld, std::move(done));
}

}  // namespace

void install_receipt_scripts(QWebEngineProfile& profile) {
    add_profile_script(profile, RECEIPTS_SCRIPT, QWebEngineScript::ApplicationWorld,
                       receipts_source() + QStringLiteral("\n;window.__varneloReceipt.install();"));
    add_profile_script(profile, PRINT_CALLS_SCRIPT, QWebEngineScript::MainWorld,
                       resource_text(":/shell/print_calls.js"));
}

bool announces_receipt(const QString& console_message) {
    return console_message == QLatin1String(RECEIPT_MADE);
}

void take_receipts(QWebEnginePage* page, std::function<void(const QList<ReceiptCopy>&)> done) {
    run_receipts_call(page, "take_all()",
                      [page = QPointer<QWebEnginePage>(page), done](const QVariant& answer) {
                          if (!page) {
                              return;
                          }
                          QList<ReceiptCopy> copies;
                          for (const QVariant& text : answer.toList()) {
                              if (const auto copy = copy_from(text.toString(), page->url())) {
                                  copies.append(*copy);
                              }
                          }
                          done(copies);
                      });
}

void copy_called_document(QWebEnginePage* page, std::function<void(const CalledDocument&)> done) {
    run_receipts_call(page, "called_now()",
                      [page = QPointer<QWebEnginePage>(page), done](const QVariant& answer) {
                          if (!page) {
                              return;
                          }
                          const QVariantMap map = answer.toMap();
                          CalledDocument called;
                          called.refused = map.value(QStringLiteral("refused")).toBool();
                          if (!called.refused) {
                              if (const auto copy = copy_from(
                                      map.value(QStringLiteral("copy")).toString(), page->url())) {
                                  called.copy = *copy;
                                  called.found = true;
                              }
                          }
                          done(called);
                      });
}

void lay_out_receipt(QWebEngineProfile* profile, const ReceiptCopy& copy, const QPageLayout& layout,
                     QObject* owner, std::function<void(const QByteArray& pdf)> done) {
    new CopyLayout(profile, copy, layout, owner, std::move(done));
}

void end_receipt_layouts() {
    const auto owed = [] {
        const QSet<CopyLayout*>& layouts = CopyLayout::all();
        return std::any_of(layouts.cbegin(), layouts.cend(),
                           [](const CopyLayout* layout) { return layout->printing(); });
    };
    // The events go on only for the pages that are owed a PDF, a while at most; the timer
    // wakes the wait at its end whatever else comes.
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(END_WAIT_MS);
    while (owed() && limit.isActive()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // A page still owed its PDF after that is left to the end of the process, not deleted.
    for (CopyLayout* layout : CopyLayout::all().values()) {
        if (!layout->printing()) {
            delete layout;
        }
    }
}

}  // namespace varnelo::app
