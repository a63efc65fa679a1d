#pragma once
// Desktop notifications through libnotify (the freedesktop notification service on D-Bus).
#include <memory>
#include <string>

#include "platform/notifier.h"

namespace qelvory {

class LibnotifyNotifier : public Notifier {
public:
    // desktop_id names the desktop entry and the themed icon, so notification centres show the
    // program's icon and group its notifications under it.
    LibnotifyNotifier(std::string app_name, std::string desktop_id);
    ~LibnotifyNotifier() override;
    LibnotifyNotifier(const LibnotifyNotifier&) = delete;
    LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

    // Plain text: where the service reads the body as markup, the body is escaped first.
    // libnotify's calls wait for the service's answers over D-Bus, so they all run on one thread
    // of this object's, with its own main context; show() queues the notification there and
    // answers at once. A failure to show it is logged.
    Status show(std::string_view title, std::string_view body) override;
    // The same on the calling thread, waiting for the service: for a program about to end, which
    // has nothing else to do and would end before the notifier's thread had shown it.
    Status show_and_wait(std::string_view title, std::string_view body);

    struct Thread;

private:
    std::string app_name_;
    std::string desktop_id_;
    std::shared_ptr<Thread> thread_;
};

}  // namespace qelvory
