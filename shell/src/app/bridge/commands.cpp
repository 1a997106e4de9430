#include "app/bridge/commands.h"

#include <QPointer>
#include <nlohmann/json.hpp>

#include "app/bridge/connect.h"
#include "app/window/application.h"
#include "app/window/probe_runner.h"
#include "core/server_address.h"
#include "core/shell_config.h"

namespace varnelo::app {

std::string json_string(const std::string& text) {
    // The same escaping as the configuration file; invalid UTF-8 is replaced, not refused.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string not_found_message(const QString& command) {
    return "command " + command.toStdString() + " not found";
}

std::string refused_message(const QString& command) {
    return "command " + command.toStdString() + " not allowed";
}

namespace {

enum class ArgType { String, Boolean };

// Takes one argument by key; on a missing or mistyped one, answers the call and returns false.
bool take_argument(const QJsonObject& args, const QString& key, ArgType type,
                   const QString& command, const Responder& respond, QJsonValue& out) {
    const auto it = args.constFind(key);
    std::string problem;
    if (it == args.constEnd()) {
        problem = "missing required key " + key.toStdString();
    } else if (type == ArgType::String && !it->isString()) {
        problem = "expected a string";
    } else if (type == ArgType::Boolean && !it->isBool()) {
        problem = "expected a boolean (true or false)";
    }
    if (!problem.empty()) {
        respond(false, json_string("invalid args `" + key.toStdString() + "` for command `" +
                                   command.toStdString() + "`: " + problem));
        return false;
    }
    out = *it;
    return true;
}

void run_get_config(ShellApplication& app, const Responder& respond) {
    respond(true, core::config_to_compact_json(app.settings()->config));
}

void run_test_connection(const QString& url, const Responder& respond) {
    // The probe may wait seconds per address; it runs off the main thread so that the windows,
    // the menu and the hot keys stay live. The answer is delivered on this (the main) thread.
    run_probe_detached(url.toStdString(), [respond](const core::Expected<bool>& outcome) {
        if (outcome.ok()) {
            respond(true, outcome.value() ? "true" : "false");
        } else {
            respond(false, json_string(outcome.error()));
        }
    });
}

void run_connect(ShellApplication& app, const QString& url, bool kiosk, const Responder& respond) {
    const core::Expected<void> result = connect_to_server(app, url.toStdString(), kiosk);
    if (result.ok()) {
        respond(true, "null");
    } else {
        respond(false, json_string(result.error()));
    }
}

}  // namespace

bool dispatch_command(ShellApplication& app, const QString& name, const QJsonObject& args,
                      const Responder& respond) {
    if (name == QLatin1String("get_config")) {
        run_get_config(app, respond);
        return true;
    }
    if (name == QLatin1String("test_connection")) {
        QJsonValue url;
        if (take_argument(args, "url", ArgType::String, name, respond, url)) {
            run_test_connection(url.toString(), respond);
        }
        return true;
    }
    if (name == QLatin1String("connect")) {
        QJsonValue url;
        QJsonValue kiosk;
        if (take_argument(args, "url", ArgType::String, name, respond, url) &&
            take_argument(args, "kiosk", ArgType::Boolean, name, respond, kiosk)) {
            run_connect(app, url.toString(), kiosk.toBool(), respond);
        }
        return true;
    }
    return false;
}

}  // namespace varnelo::app
