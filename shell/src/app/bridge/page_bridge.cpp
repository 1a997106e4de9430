#include "app/bridge/page_bridge.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <optional>

#include "app/bridge/access_policy.h"
#include "app/bridge/commands.h"
#include "app/window/application.h"
#include "app/window/builtin_scheme.h"
#include "app/window/shell_window.h"
#include "core/identity.h"
#include "core/shell_config.h"

namespace varnelo::app {

namespace {

// qwebchannel.js is wrapped together with our bridge so that neither QWebChannel nor the
// transport's helpers become globals of the page. `config` is the configuration's JSON text for
// the document's first `get_config`, or none.
QString bridge_script_source(const QString& label, const std::optional<std::string>& config) {
    QString source = resource_text(":/shell/bridge.js");
    source.replace("/* QWEBCHANNEL */", resource_text(":/qtwebchannel/qwebchannel.js"));
    // A JSON string is a JavaScript string literal.
    source.replace("/* LABEL */", QString::fromStdString(json_string(label.toStdString())));
    source.replace("/* CONFIG */",
                   config ? QString::fromStdString(json_string(*config)) : QStringLiteral("null"));
    return source;
}

QWebEngineScript bridge_script(const QString& label, const std::optional<std::string>& config) {
    QWebEngineScript script;
    script.setName(QStringLiteral("varnelo-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(bridge_script_source(label, config));
    return script;
}

std::string json_bool(bool value) {
    return value ? "true" : "false";
}

std::string json_size(const QSize& size) {
    return "{\"width\":" + std::to_string(size.width()) +
           ",\"height\":" + std::to_string(size.height()) + "}";
}

std::string json_point(const QPoint& point) {
    return "{\"x\":" + std::to_string(point.x()) + ",\"y\":" + std::to_string(point.y()) + "}";
}

// The operations of the shell itself that the access rule can grant. Anything else is refused
// by the rule before it gets here.
bool run_operation(ShellWindow& window, const QString& op, const Responder& respond) {
    const qreal ratio = window.devicePixelRatioF();
    if (op == "window.close") {
        respond(true, "null");
        // After the answer: closing destroys the page that asked.
        QTimer::singleShot(0, &window, [w = QPointer<ShellWindow>(&window)] {
            if (w) {
                w->close();
            }
        });
    } else if (op == "window.get_label") {
        respond(true, json_string(window.label().toStdString()));
    } else if (op == "window.get_title") {
        respond(true, json_string(window.windowTitle().toStdString()));
    } else if (op == "window.is_fullscreen") {
        respond(true, json_bool(window.is_fullscreen()));
    } else if (op == "window.is_maximized") {
        respond(true, json_bool(window.is_maximized()));
    } else if (op == "window.is_minimized") {
        respond(true, json_bool(window.isMinimized()));
    } else if (op == "window.is_focused") {
        respond(true, json_bool(window.isActiveWindow()));
    } else if (op == "window.is_decorated") {
        respond(true, json_bool(window.is_decorated()));
    } else if (op == "window.is_resizable") {
        respond(true, json_bool(window.minimumSize() != window.maximumSize()));
    } else if (op == "window.is_visible") {
        respond(true, json_bool(window.isVisible()));
    } else if (op == "window.inner_size") {
        respond(true, json_size(window.size() * ratio));
    } else if (op == "window.outer_size") {
        respond(true, json_size(window.frameGeometry().size() * ratio));
    } else if (op == "window.outer_position") {
        respond(true, json_point(window.frameGeometry().topLeft() * ratio));
    } else if (op == "window.scale_factor") {
        respond(true, std::to_string(ratio));
    } else if (op == "app.get_name") {
        respond(true, json_string(core::PRODUCT_NAME));
    } else if (op == "app.get_version") {
        respond(true, json_string(core::PRODUCT_VERSION));
    } else if (op == "app.get_identifier") {
        respond(true, json_string(core::IDENTIFIER));
    } else {
        return false;
    }
    return true;
}

}  // namespace

core::Expected<void> LauncherBridges::load() {
    QString error;
    std::optional<AccessPolicy> policy = AccessPolicy::load_builtin(&error);
    if (!policy) {
        return core::Error{error.toStdString()};
    }
    policy_ = std::make_shared<const AccessPolicy>(std::move(*policy));
    return {};
}

void LauncherBridges::equip(ShellApplication& app, LauncherPage& page, const QString& label) const {
    auto* channel = new QWebChannel(&page);
    channel->registerObject(QStringLiteral("varnelo_native"),
                            new PageBridge(app, &page, label, policy_, connect_gate_));
    page.setWebChannel(channel, QWebEngineScript::MainWorld);

    // A launcher page is made to be loaded at once, so the configuration of this moment goes
    // with its first document. Once that has loaded, the script goes without it: a later
    // document of the page (a reload, a page brought back after its render process died) asks.
    const QWebEngineScript first =
        bridge_script(label, core::config_to_compact_json(app.settings()->config));
    page.scripts().insert(first);
    QObject::connect(
        &page, &QWebEnginePage::loadFinished, &page,
        [&page, first, label] {
            page.scripts().remove(first);
            page.scripts().insert(bridge_script(label, std::nullopt));
        },
        Qt::SingleShotConnection);
}

void LauncherBridges::set_connect_gate(ConnectGate gate) {
    connect_gate_ = std::make_shared<const ConnectGate>(std::move(gate));
}

PageBridge::PageBridge(ShellApplication& app, QWebEnginePage* page, const QString& label,
                       std::shared_ptr<const AccessPolicy> policy,
                       std::shared_ptr<const ConnectGate> connect_gate)
    : QObject(page),
      app_(app),
      page_(page),
      label_(label),
      policy_(std::move(policy)),
      connect_gate_(std::move(connect_gate)) {}

QString PageBridge::calling_origin() const {
    if (!page_) {
        return {};
    }
    const QUrl url = page_->url();
    return is_builtin_origin(url) ? builtin_origin() : url.adjusted(QUrl::RemovePath).toString();
}

void PageBridge::call(int id, const QString& module, const QString& op, const QString& args_json) {
    const Responder respond = [self = QPointer<PageBridge>(this), id](bool ok,
                                                                      const std::string& json) {
        if (self) {
            Q_EMIT self->settled(id, ok, QString::fromStdString(json));
        }
    };
    const QString origin = calling_origin();
    const bool builtin = origin == builtin_origin();

    if (module == QLatin1String("core")) {
        if (!builtin) {
            respond(false, json_string(refused_message(op)));
            return;
        }
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(args_json.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            respond(false, json_string("invalid args for command `" + op.toStdString() +
                                       "`: expected an object"));
            return;
        }
        const QJsonObject args = doc.object();
        const auto dispatch = [app = &app_, op, args, respond] {
            if (!dispatch_command(*app, op, args, respond)) {
                respond(false, json_string(not_found_message(op)));
            }
        };
        if (op == QLatin1String("connect") && connect_gate_ && *connect_gate_ &&
            args.value("url").isString() && args.value("kiosk").isBool()) {
            (*connect_gate_)(app_, label_, args.value("url").toString(),
                             args.value("kiosk").toBool(), dispatch, [respond] {
                                 respond(false, json_string("The operator PIN is needed to change "
                                                            "the server or the kiosk mode."));
                             });
            return;
        }
        dispatch();
        return;
    }

    const QString operation = module + "." + op;
    ShellWindow* window = app_.find_window(label_);
    if (!window || !policy_ || !policy_->allows_operation(origin, label_, operation) ||
        !run_operation(*window, operation, respond)) {
        respond(false, json_string(refused_message(operation)));
    }
}

}  // namespace varnelo::app
