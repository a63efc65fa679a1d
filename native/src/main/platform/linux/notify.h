#pragma once
// Desktop notifications through libnotify (the freedesktop notification service on D-Bus).
#include "platform/notifier.h"

namespace qelvory {

class LibnotifyNotifier : public Notifier {
public:
    ~LibnotifyNotifier() override;
    // Plain text: where the service reads the body as markup, the body is escaped first.
    Status show(std::string_view title, std::string_view body) override;

private:
    bool initialised_ = false;
};

}  // namespace qelvory
