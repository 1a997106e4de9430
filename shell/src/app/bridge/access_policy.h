#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace varnelo::app {

// Which built-in pages may use which shell operations. Read from the rule compiled into the
// program (policy/access.json); nothing in it changes at run time.
class AccessPolicy {
public:
    // Parses a rule; no value (and an error text) when the rule is malformed.
    static std::optional<AccessPolicy> parse(const QByteArray& json, QString* error);
    static std::optional<AccessPolicy> load_builtin(QString* error);

    // A shell operation ("window.close", "app.get_version", ...): the origin, the window label
    // and the operation must all be granted.
    bool allows_operation(const QString& origin, const QString& label, const QString& op) const;

private:
    QSet<QString> windows_;
    QSet<QString> origins_;
    QSet<QString> granted_;
};

}  // namespace varnelo::app
