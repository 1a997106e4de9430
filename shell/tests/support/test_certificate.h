#pragma once

#include <QSslConfiguration>
#include <QString>

namespace varnelo::test {

// A self-signed server certificate for 127.0.0.1 and localhost, made by the openssl command in
// `dir`, as a shop's administrator would make one.
struct TestCertificate {
    QString certificate_file;
    QString key_file;
    // What `openssl x509 -noout -fingerprint -sha256` prints: "sha256 Fingerprint=AB:CD:…".
    QString openssl_fingerprint_line;
    // The AB:CD:… part alone.
    QString fingerprint() const;
    QSslConfiguration server_configuration() const;
};

// Empty certificate_file when openssl failed.
TestCertificate make_self_signed_certificate(const QString& dir, const QString& name = "server");

}  // namespace varnelo::test
