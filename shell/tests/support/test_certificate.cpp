/*
 * Has the openssl command write a key and a self-signed certificate to disk, and later loads both
 * files into a TLS configuration for a server. Only the paths are kept between the two steps, so
 * the files must still exist when the configuration is asked for.
 */
#include "test_certificate.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include "shell_harness.h"

namespace varnelo::test {

QString TestCertificate::fingerprint() const {
    // Takes what lies between the first '=' and the next, so "sha256 Fingerprint=AB:CD" gives
    // "AB:CD". An empty line gives an empty string.
    return openssl_fingerprint_line.section('=', 1).trimmed();
}

QSslConfiguration TestCertificate::server_configuration() const {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QFile cert(certificate_file);
    QFile key(key_file);
    if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
        tls.setLocalCertificate(QSslCertificate(cert.readAll(), QSsl::Pem));
        // Must match the "-newkey ec" below: QSslKey is told the algorithm and does not detect it.
        tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem));
    }
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

TestCertificate make_self_signed_certificate(const QString& dir, const QString& name) {
    TestCertificate result;
    const QString cert = dir + "/" + name + ".crt";
    const QString key = dir + "/" + name + ".key";
    int status = -1;
    run_tool("openssl",
             {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + name, "-addext",
              "subjectAltName=IP:127.0.0.1,DNS:localhost"},
             60000, &status);
    if (status != 0) {
        return result;
    }
    const QString line = run_tool(
        "openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", cert}, 20000, &status);
    if (status != 0 || !line.contains('=')) {
        return result;
    }
    // Filled in only after both runs succeed, so a failure leaves all three fields empty.
    result.certificate_file = cert;
    result.key_file = key;
    result.openssl_fingerprint_line = line;
    return result;
}

}  // namespace varnelo::test
