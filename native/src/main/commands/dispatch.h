#pragma once
#include "commands/app_context.h"

namespace qelvory {

// Picks the command by its exact name, decodes its arguments, runs its body and answers the
// call once. Returns false, without answering, when the name is not a command.
bool dispatch_command(AppContext& app, CommandCall call);

}  // namespace qelvory
