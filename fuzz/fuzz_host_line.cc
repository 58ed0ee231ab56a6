// One input line of tessaloom-host: a request (whose id is echoed in the answer line) or a
// request error, never a crash.
#include <string_view>
#include <variant>

#include "app/host/host_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tess::app;
  const auto parsed =
      parse_host_request(std::string_view(reinterpret_cast<const char*>(data), size));
  const tess::Json& id = std::holds_alternative<HostRequest>(parsed)
                             ? std::get<HostRequest>(parsed).id
                             : std::get<HostRequestError>(parsed).id;
  (void)answer_line(id, tess::platform::InvokeAnswer{true, "null"});
  return 0;
}
