#include "net/proxy_commands.h"

#include "net/proxy.h"

namespace tess::net {

Result<ProxyStatus> proxy_status(std::optional<std::string> user_proxy) {
  return current_proxy_status(user_proxy.value_or(""));
}

}  // namespace tess::net
