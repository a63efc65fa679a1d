#pragma once
// Desktop notifications through libnotify (the freedesktop notification service on D-Bus).
#include "platform/notifier.h"

namespace qelvory {

class LibnotifyNotifier : public Notifier {
public:
    ~LibnotifyNotifier() override;
    // Plain text: markup characters in either text show as themselves.
    Status show(std::string_view title, std::string_view body) override;

private:
    bool initialised_ = false;
    bool body_markup_ = false;  // the server reads the body as markup, so it is escaped
};

}  // namespace qelvory
