// The start-up figure of the window: with TESSALOOM_FIRST_PAINT set in the environment, the
// first draw of the page's view after the page has loaded writes one line to standard
// error, "shell: first paint at <microseconds since the epoch>", so that a script which
// noted when it launched the program can time the start to a painted page
// (scripts/startup-figures does). Without the variable nothing is connected.
#pragma once

#include <webkit2/webkit2.h>

namespace tess::platform::gtk {

inline constexpr const char* kFirstPaintEnv = "TESSALOOM_FIRST_PAINT";

// Call on the main thread when the view is made.
void watch_first_paint(WebKitWebView* view);

}  // namespace tess::platform::gtk
