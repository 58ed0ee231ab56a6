// The page's scheme: every request under config::kPageOrigin is answered from the embedded
// asset table, with the page's content security policy on HTML responses.
#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "base/diag.h"
#include "config/shell_config.h"
#include "platform/gtk/g_handle.h"
#include "platform/gtk/gtk_impl.h"
#include "platform/gtk/page_call.h"

namespace tess::platform::gtk {
namespace {

// Handed as the untyped data pointer to the request handler. `context` is borrowed, so it has to
// outlive the web context that holds this; `serve` is a copy of its own.
struct SchemeData {
  const config::AppContext* context;
  config::ServeOptions serve;
};

// Ends the request with an error, reported as not found whatever the cause. The handle frees the
// error once WebKit has been given it.
void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
  const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const SchemeData*>(data);
  const char* uri_text = webkit_uri_scheme_request_get_uri(request);
  // A string_view may not be built from a null pointer, hence the empty text.
  const std::string_view uri = uri_text != nullptr ? uri_text : "";
  // Only the page's own origin is served; "tessaloom://other/..." is not ours.
  if (!page_origin(uri).local) {
    fail_request(request, "not found: " + std::string(uri));
    return;
  }
  // Cuts off the origin: for the start address, kPageOrigin + "/" + page, this leaves "/" + page.
  // substr throws if the text is shorter than the origin, so the origin check must come first.
  const std::string_view rest = uri.substr(config::kPageOrigin.size());
  Result<config::AssetResponse> served =
      config::serve_asset_request(scheme->context->assets, scheme->serve, rest);
  if (!served.ok()) {
    diag("shell", "cannot serve " + std::string(uri) + ": " + served.error().message());
    fail_request(request, served.error().message());
    return;
  }
  // g_bytes_new copies the body, because WebKit may still read the stream after this function has
  // returned and `served` is gone.
  const GBytesRef bytes(g_bytes_new(served->body.data(), served->body.size()));
  const GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const GObjectRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served->body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Appending, unlike replacing, keeps several values under one name.
  for (const auto& [name, value] : served->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void free_scheme_data(gpointer data) {
  std::unique_ptr<SchemeData> owned(static_cast<SchemeData*>(data));
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const config::AppContext& context,
                           const config::ServeOptions& serve) {
  // Owned by the web context from here on and freed with it.
  SchemeData* data = std::make_unique<SchemeData>(SchemeData{&context, serve}).release();
  // The temporary string gives the scheme a terminating null and lives until the call returns.
  webkit_web_context_register_uri_scheme(web_context, std::string(config::kPageScheme).c_str(),
                                         on_scheme_request, data, free_scheme_data);
}

}  // namespace tess::platform::gtk
