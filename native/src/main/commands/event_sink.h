#pragma once
// The one road by which events leave for the pages. Any thread, as the shell's own methods.
#include <string_view>

#include "commands/page_names.h"
#include "core/result.h"
#include "shell/shell.h"

namespace qelvory {

class EventSink {
public:
    explicit EventSink(Shell& shell) : shell_(&shell) {}

    // Sends the event with its JSON payload when its target window exists; a missing window is
    // no error.
    Status send(const PageEvent& event, std::string_view json_payload) const;
    // The same for a target the caller has just found and shown: no second look-up, which on a
    // worker would wait for a trip to the main thread.
    Status send_to_shown(const PageEvent& event, std::string_view json_payload) const;

private:
    Shell* shell_;  // lives as long as the program
};

}  // namespace qelvory
