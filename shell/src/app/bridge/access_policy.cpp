#include "app/bridge/access_policy.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace varnelo::app {

namespace {

bool read_string_list(const QJsonValue& value, QSet<QString>& out) {
    if (!value.isArray()) {
        return false;
    }
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString() || item.toString().isEmpty()) {
            return false;
        }
        out.insert(item.toString());
    }
    return true;
}

}  // namespace

std::optional<AccessPolicy> AccessPolicy::parse(const QByteArray& json, QString* error) {
    QJsonParseError parse_error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse_error);
    auto fail = [&](const QString& text) -> std::optional<AccessPolicy> {
        if (error) {
            *error = "invalid access rule: " + text;
        }
        return std::nullopt;
    };
    if (parse_error.error != QJsonParseError::NoError || !doc.isObject()) {
        return fail(parse_error.errorString());
    }
    const QJsonObject root = doc.object();
    AccessPolicy policy;
    if (!read_string_list(root.value("windows"), policy.windows_)) {
        return fail("\"windows\" must be a list of labels");
    }
    if (!read_string_list(root.value("origins"), policy.origins_)) {
        return fail("\"origins\" must be a list of origins");
    }
    QSet<QString> grant_names;
    if (!read_string_list(root.value("granted"), grant_names)) {
        return fail("\"granted\" must be a list of names");
    }
    const QJsonObject sets = root.value("sets").toObject();
    for (const QString& name : grant_names) {
        if (name.contains(':')) {
            if (!sets.contains(name) || !read_string_list(sets.value(name), policy.granted_)) {
                return fail("unknown or malformed permission set \"" + name + "\"");
            }
        } else {
            policy.granted_.insert(name);
        }
    }
    return policy;
}

std::optional<AccessPolicy> AccessPolicy::load_builtin(QString* error) {
    QFile file(":/shell/policy/access.json");
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = "the access rule is missing from the program";
        }
        return std::nullopt;
    }
    return parse(file.readAll(), error);
}

bool AccessPolicy::allows_operation(const QString& origin, const QString& label,
                                    const QString& op) const {
    return origins_.contains(origin) && windows_.contains(label) && granted_.contains(op);
}

}  // namespace varnelo::app
