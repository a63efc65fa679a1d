#pragma once
// What the program and its web processes keep while idle.
#include <webkit2/webkit2.h>

namespace qelvory::web_memory {

// A web context whose web processes watch their own memory at a slow pace and give caches back
// beyond a modest size, the network process likewise; the engine's own watcher in this process,
// which wakes every few seconds, is switched off. Call before any other web context exists.
WebKitWebContext* new_context(WebKitWebsiteDataManager* manager);

// Opens the toolkit (gtk_init_check) the way a program whose pages are painted in software needs
// it, and no heavier: no GL driver in this process (GDK and the engine would each load the
// system's at start, Mesa's and the LLVM it links, about 24 MiB for the program's whole run; the
// web processes still get theirs, the engine requires it there), and windows drawn in this
// process's memory rather than in memory shared with the X server (which keeps a second
// screen-sized buffer after a full-screen overlay). The environment is left as it was, so the
// web processes and the programs this one starts see none of it.
bool init_toolkit();

// Freed heap goes back to the system a while after the last burst of work (a capture's screen
// images, the PNG encoder's working memory, the shared memory a window was drawn through until
// it hid), so an idle program stays small; captures close together keep their memory warm.
// Main thread only.
void release_freed_memory_later();

}  // namespace qelvory::web_memory
