#pragma once
// What the program and its web processes keep while idle.
#include <webkit2/webkit2.h>

namespace qelvory::web_memory {

// A web context whose web processes watch their own memory at a slow pace and give caches back
// beyond a modest size, the network process likewise; the engine's own watcher in this process,
// which wakes every few seconds, is switched off. Call before any other web context exists.
WebKitWebContext* new_context(WebKitWebsiteDataManager* manager);

// Opens the toolkit (gtk_init_check) with no GL driver loaded into this process: the pages are
// painted in software and this process only shows their pictures, yet both GDK and the engine
// load the system's GL driver here at start (Mesa's and the LLVM it links, about 24 MiB for as
// long as the program runs). The web processes still get GL (the engine requires it there), and
// so do the programs this one starts: the environment is left as it was.
bool init_toolkit_without_gl();

// Freed heap goes back to the system a while after the last burst of work (a capture's screen
// images, the PNG encoder's working memory), so an idle program stays small; captures close
// together keep their memory warm.
// Main thread only.
void release_freed_memory_later();

}  // namespace qelvory::web_memory
