#pragma once
// Desktop notifications through libnotify (the freedesktop notification service on D-Bus).
#include <string>
#include <utility>

#include "platform/notifier.h"

namespace qelvory {

class LibnotifyNotifier : public Notifier {
public:
    // desktop_id names the desktop entry and the themed icon, so notification centres show the
    // program's icon and group its notifications under it.
    LibnotifyNotifier(std::string app_name, std::string desktop_id)
        : app_name_(std::move(app_name)), desktop_id_(std::move(desktop_id)) {}
    ~LibnotifyNotifier() override;
    // Plain text: where the service reads the body as markup, the body is escaped first.
    Status show(std::string_view title, std::string_view body) override;

private:
    std::string app_name_;
    std::string desktop_id_;
    bool initialised_ = false;
};

}  // namespace qelvory
