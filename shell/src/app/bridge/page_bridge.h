#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "core/expected.h"

class QWebEnginePage;

namespace varnelo::app {

class AccessPolicy;
class LauncherPage;
class ShellApplication;

// Every launcher page's way into the shell: a web channel to a `PageBridge`, the page's script
// around it, and the access rule each call is checked against, read from the program once when
// the shell is built.
class LauncherBridges {
public:
    // Reads the access rule; a rule that is missing or malformed is fatal to startup.
    core::Expected<void> load();
    void equip(ShellApplication& app, LauncherPage& page, const QString& label) const;

private:
    std::shared_ptr<const AccessPolicy> policy_;
};

// The native end of the bridge of one launcher page. Pages call `call`; the answer comes back
// through `settled` as JSON text, so that member order and string escaping are exactly ours.
class PageBridge : public QObject {
    Q_OBJECT
public:
    PageBridge(ShellApplication& app, QWebEnginePage* page, const QString& label,
               std::shared_ptr<const AccessPolicy> policy);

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
};

}  // namespace varnelo::app
