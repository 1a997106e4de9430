#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "core/expected.h"

class QWebEnginePage;

namespace varnelo::app {

class AccessPolicy;
class LauncherPage;
class ShellApplication;

// Decides whether a launcher page's `connect` (to `url`, kiosk or not) may go ahead: runs `go`,
// at once or later, or `refused`.
using ConnectGate =
    std::function<void(ShellApplication& app, const QString& label, const QString& url,
                       bool kiosk, std::function<void()> go, std::function<void()> refused)>;

// Every launcher page's way into the shell: a web channel to a `PageBridge`, the page's script
// around it, and the access rule each call is checked against, read from the program once when
// the shell is built.
class LauncherBridges {
public:
    // Reads the access rule; a rule that is missing or malformed is fatal to startup.
    core::Expected<void> load();
    void equip(ShellApplication& app, LauncherPage& page, const QString& label) const;
    // For the pages equipped from now on.
    void set_connect_gate(ConnectGate gate);

private:
    std::shared_ptr<const AccessPolicy> policy_;
    std::shared_ptr<const ConnectGate> connect_gate_;
};

// The native end of the bridge of one launcher page. Pages call `call`; the answer comes back
// through `settled` as JSON text, so that member order and string escaping are exactly ours.
class PageBridge : public QObject {
    Q_OBJECT
public:
    PageBridge(ShellApplication& app, QWebEnginePage* page, const QString& label,
               std::shared_ptr<const AccessPolicy> policy,
               std::shared_ptr<const ConnectGate> connect_gate);

public Q_SLOTS:
    void call(int id, const QString& module, const QString& op, const QString& args_json);

Q_SIGNALS:
    void settled(int id, bool ok, const QString& json);

private:
    QString calling_origin() const;

    ShellApplication& app_;
    QPointer<QWebEnginePage> page_;
    QString label_;
    std::shared_ptr<const AccessPolicy> policy_;
    std::shared_ptr<const ConnectGate> connect_gate_;
};

}  // namespace varnelo::app
