// The proxy_status command: which proxy a client of the system takes, as the interface's
// network settings show it.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "records/records.h"

namespace tess::net {

// The proxy that applies for `user_proxy` (absent: the environment or system proxy). The
// error is that of the proxy resolution ("proxy_invalid: ...").
Result<ProxyStatus> proxy_status(std::optional<std::string> user_proxy);

}  // namespace tess::net
