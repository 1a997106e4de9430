#pragma once

#include <QJsonObject>
#include <QString>
#include <functional>
#include <string>

namespace varnelo::app {

class ShellApplication;

// Answers one page call: ok with a JSON text, or failed with a JSON text (an error string).
using Responder = std::function<void(bool ok, const std::string& json)>;

// The program's own commands: get_config, test_connection and connect. Returns false when
// `name` is none of them (exact, case-sensitive), without answering; true once the call has
// been answered or, for test_connection, will be answered when its probe ends.
bool dispatch_command(ShellApplication& app, const QString& name, const QJsonObject& args,
                      const Responder& respond);

std::string json_string(const std::string& text);
std::string not_found_message(const QString& command);
std::string refused_message(const QString& command);

}  // namespace varnelo::app
