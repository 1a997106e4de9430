#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWebEnginePage;

namespace varnelo::app {

class ShellApplication;

// The native end of the bridge of one launcher page. Pages call `call`; the answer comes back
// through `settled` as JSON text, so that member order and string escaping are exactly ours.
class PageBridge : public QObject {
    Q_OBJECT
public:
    PageBridge(ShellApplication& app, QWebEnginePage* page, const QString& label);

public Q_SLOTS:
    void call(int id, const QString& module, const QString& op, const QString& args_json);

Q_SIGNALS:
    void settled(int id, bool ok, const QString& json);

private:
    QString calling_origin() const;

    ShellApplication& app_;
    QPointer<QWebEnginePage> page_;
    QString label_;
};

}  // namespace varnelo::app
