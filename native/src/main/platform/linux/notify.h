#pragma once
// Desktop notifications through libnotify (the freedesktop notification service on D-Bus).
#include <memory>

#include "platform/notifier.h"

namespace qelvory {

class LibnotifyNotifier : public Notifier {
public:
    LibnotifyNotifier();
    ~LibnotifyNotifier() override;
    LibnotifyNotifier(const LibnotifyNotifier&) = delete;
    LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

    // Plain text: where the service reads the body as markup, the body is escaped first.
    // libnotify's calls wait for the service's answers over D-Bus, so they all run on one thread
    // of this object's, with its own main context; show() queues the notification there and
    // answers at once. A failure to show it is logged.
    Status show(std::string_view title, std::string_view body) override;

    struct Thread;

private:
    std::shared_ptr<Thread> thread_;
};

}  // namespace qelvory
