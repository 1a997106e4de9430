#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QWebEngineCertificateError>

class QWebEnginePage;

namespace varnelo::app {

class ShellApplication;

// Decides every certificate error of `page`. A certificate the administrator trusts by its
// fingerprint in terminal.json is accepted for the POS Server's host only; anything else is
// refused and the view shows the shell's certificate page instead: what is wrong, the
// certificate's fingerprint and how to trust it. There is no way to click through.
void attach_certificate_policy(QWebEnginePage* page, ShellApplication& app);

// SHA-256 of the leaf certificate as openssl prints it (AB:CD:…); empty without a certificate.
QString leaf_fingerprint(const QList<QSslCertificate>& chain);

// The operator's words for a certificate problem.
QString certificate_problem_text(QWebEngineCertificateError::Type type, bool pos_server);

// The certificate page's address, carrying what it shows.
QUrl certificate_page_url(const QUrl& address, const QString& problem, const QString& fingerprint,
                          bool pos_server);

}  // namespace varnelo::app
