// The subsystems that the setup sequence starts in the background, wired to their real
// bodies. Both process entries (the desktop window and tessaloom-host) start from this.
#pragma once

#include "app/startup/services.h"

namespace tess::app {

StartupServices app_services();

}  // namespace tess::app
