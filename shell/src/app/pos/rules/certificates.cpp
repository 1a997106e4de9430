#include "app/pos/rules/certificates.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/pos/rules/terminal.h"
#include "app/window/application.h"
#include "app/window/builtin_scheme.h"

namespace varnelo::app {

namespace {

// Shows the certificate page: a built-in document, yet on a page of its own with no channel and
// no script of the shell's, so nothing it shows (the address and names come from the server's
// certificate) can reach the bridge. It never leaves the page it was opened on.
class CertificatePage : public QWebEnginePage {
public:
    CertificatePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
        settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) override {
        return is_main_frame && is_builtin_origin(url) && url.path() == "/certificate.html";
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

// A certificate page the view no longer shows only holds a render process. The class has no
// meta-object of its own, so only dynamic_cast tells it from the view's other pages
// (findChildren would take any QWebEnginePage, and Qt 6.8 refuses such a class outright).
void drop_hidden_certificate_pages(QWebEngineView* view) {
    for (QObject* child : view->children()) {
        auto* old = dynamic_cast<CertificatePage*>(child);
        if (old && view->page() != old) {
            old->deleteLater();
        }
    }
}

void show_certificate_page(QWebEnginePage* page, const QUrl& url) {
    QWebEngineView* view = QWebEngineView::forPage(page);
    if (!view) {
        return;
    }
    auto* certificate_page = new CertificatePage(page->profile(), view);
    view->setPage(certificate_page);
    drop_hidden_certificate_pages(view);
    certificate_page->load(url);
}

// Whether the failed request is the page's own document rather than something it embeds.
bool is_main_document(const QWebEngineCertificateError& error, const QWebEnginePage* page) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    Q_UNUSED(page);
    return error.isMainFrame();
#else
    // Qt 6.4 does not say which frame failed. The address the main frame was asked to load is
    // the only request that is the document; a redirect's later address is not recognised and
    // shows the engine's own error page instead.
    return error.url() == page->requestedUrl();
#endif
}

}  // namespace

QString leaf_fingerprint(const QList<QSslCertificate>& chain) {
    if (chain.isEmpty() || chain.first().isNull()) {
        return {};
    }
    const QByteArray hex = chain.first().digest(QCryptographicHash::Sha256).toHex().toUpper();
    QString out;
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        if (i > 0) {
            out += QLatin1Char(':');
        }
        out += QLatin1String(hex.mid(i, 2));
    }
    return out;
}

QString certificate_problem_text(QWebEngineCertificateError::Type type, bool pos_server) {
    const QString whose = pos_server ? QStringLiteral("The POS Server's certificate")
                                     : QStringLiteral("The certificate");
    switch (type) {
        case QWebEngineCertificateError::CertificateAuthorityInvalid:
            return whose + " is not signed by an authority this terminal trusts.";
        case QWebEngineCertificateError::CertificateCommonNameInvalid:
            return whose + " was issued for another name than this address.";
        case QWebEngineCertificateError::CertificateDateInvalid:
            return whose + " has expired or is not valid yet. Check the terminal's date and time.";
        case QWebEngineCertificateError::CertificateRevoked:
            return whose + " has been revoked by the authority that signed it.";
        case QWebEngineCertificateError::CertificateWeakSignatureAlgorithm:
        case QWebEngineCertificateError::CertificateWeakKey:
            return whose + " uses a signature or key too weak to be safe.";
        case QWebEngineCertificateError::CertificateNameConstraintViolation:
            return whose + " names an address its authority may not sign for.";
        case QWebEngineCertificateError::CertificateValidityTooLong:
            return whose + " is valid for longer than certificates may be.";
        case QWebEngineCertificateError::SslObsoleteVersion:
            return QStringLiteral("The server only offers an outdated, unsafe TLS version.");
        default:
            return whose + " is not valid.";
    }
}

QUrl certificate_page_url(const QUrl& address, const QString& problem, const QString& fingerprint,
                          bool pos_server) {
    // In the fragment: the page reads it itself, and the scheme handler never sees it. Every
    // value is fully percent-encoded, as the page's URLSearchParams would read a bare "+" as a
    // space.
    const QList<QPair<QString, QString>> details = {
        {QStringLiteral("address"), address.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded)},
        {QStringLiteral("problem"), problem},
        {QStringLiteral("fingerprint"), fingerprint},
        {QStringLiteral("pos"), pos_server ? QStringLiteral("1") : QStringLiteral("0")},
    };
    QByteArray fragment;
    for (const auto& [name, value] : details) {
        if (!fragment.isEmpty()) {
            fragment += '&';
        }
        fragment += name.toLatin1() + '=' + QUrl::toPercentEncoding(value);
    }
    QUrl url = builtin_url(QStringLiteral("/certificate.html"));
    url.setFragment(QString::fromLatin1(fragment), QUrl::StrictMode);
    return url;
}

void attach_certificate_policy(QWebEnginePage* page, ShellApplication& app) {
    // The shell shows the remote page again when the operator reconnects; a certificate page
    // has then served its purpose.
    QObject::connect(page, &QWebEnginePage::loadStarted, page, [page] {
        if (QWebEngineView* view = QWebEngineView::forPage(page)) {
            drop_hidden_certificate_pages(view);
        }
    });
    QObject::connect(
        page, &QWebEnginePage::certificateError, page,
        [page, &app](const QWebEngineCertificateError& error) {
            QWebEngineCertificateError decision = error;
            const QUrl url = error.url();
            const bool pos_server = is_pos_host(url, app);
            const QString fingerprint = leaf_fingerprint(error.certificateChain());
            if (pos_server && error.isOverridable() && !fingerprint.isEmpty() &&
                terminal_settings(app).trusts(fingerprint.toStdString())) {
                decision.acceptCertificate();
                return;
            }
            decision.rejectCertificate();
            // An image, a fetch or a frame with a bad certificate only fails, wherever it comes
            // from (another port of the POS host too): the till is only replaced when its own
            // document cannot be shown.
            if (!is_main_document(error, page)) {
                return;
            }
            const QUrl target = certificate_page_url(
                url, certificate_problem_text(error.type(), pos_server), fingerprint, pos_server);
            // Not while the engine is still inside the failed navigation's notification.
            QTimer::singleShot(0, page, [page = QPointer<QWebEnginePage>(page), target] {
                if (page) {
                    show_certificate_page(page, target);
                }
            });
        });
}

}  // namespace varnelo::app
