#include "app/window/probe_runner.h"

#include <QCoreApplication>
#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/server_address.h"

namespace varnelo::app {

namespace {

// Holds the caller's callback on the main thread, where it is called and destroyed.
class ProbeReply : public QObject {
public:
    ProbeReply(ProbeDone done, QObject* parent) : QObject(parent), done_(std::move(done)) {}
    void deliver(const core::Expected<bool>& outcome) { done_(outcome); }

private:
    ProbeDone done_;
};

// The probe's way back. Its thread may outlive the application (a pool thread would hold up the
// exit for up to 4 s per address), so it reaches the reply only under the lock, and the reply
// leaves the mailbox under the same lock when it is destroyed; events posted to it before that
// are discarded with it.
std::atomic<int> probes_in_flight{0};

struct Mailbox {
    std::mutex mutex;
    ProbeReply* reply = nullptr;
};

}  // namespace

void run_probe_detached(const std::string& address, ProbeDone done) {
    auto mailbox = std::make_shared<Mailbox>();
    auto* reply = new ProbeReply(std::move(done), QCoreApplication::instance());
    mailbox->reply = reply;
    QObject::connect(reply, &QObject::destroyed, [mailbox] {
        const std::lock_guard lock(mailbox->mutex);
        mailbox->reply = nullptr;
    });

    const auto post = [mailbox](const core::Expected<bool>& outcome) {
        const std::lock_guard lock(mailbox->mutex);
        if (ProbeReply* target = mailbox->reply) {
            QMetaObject::invokeMethod(
                target,
                [target, outcome] {
                    target->deliver(outcome);
                    target->deleteLater();
                },
                Qt::QueuedConnection);
        }
    };
    probes_in_flight.fetch_add(1);
    try {
        std::thread([post, address] {
            post(core::probe_server(address));
            probes_in_flight.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had right now: answered like an address that did not answer.
        probes_in_flight.fetch_sub(1);
        post(core::Expected<bool>(false));
    }
}

int running_probes() {
    return probes_in_flight.load();
}

}  // namespace varnelo::app
