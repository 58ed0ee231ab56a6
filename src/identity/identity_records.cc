/*
 * Turns the typed results into JSON, one object per write_record overload. Statement order fixes
 * member order, and each key must be followed at once by its value. Optional members go through
 * two helpers, so an unset field leaves out its key as well as its value.
 */
#include "identity/identity_records.h"

namespace tess::identity {
namespace {

void member(JsonWriter& w, const char* name, const std::optional<std::string>& text) {
  if (text) w.key(name).str(*text);
}

// The outer optional decides whether the key appears, the inner one whether its value is text or
// null. Assigning std::nullopt to such a field clears the outer level, which drops the key.
void nullable_member(JsonWriter& w, const char* name,
                     const std::optional<std::optional<std::string>>& text) {
  if (text) w.key(name).opt_str(*text);
}

}  // namespace

void write_record(JsonWriter& w, const DeviceStartResult& r) {
  w.begin_object();
  w.key("userCode").str(r.user_code);
  w.key("verificationUri").str(r.verification_uri);
  w.key("verificationUriComplete").str(r.verification_uri_complete);
  w.key("expiresIn").i64(r.expires_in);
  w.key("interval").i64(r.interval);
  w.key("issuer").str(r.issuer);
  w.end_object();
}

// A result made by of("pending") comes out as {"status":"pending"}.
void write_record(JsonWriter& w, const DevicePollResult& r) {
  w.begin_object();
  w.key("status").str(r.status);
  member(w, "code", r.code);
  member(w, "message", r.message);
  member(w, "email", r.email);
  member(w, "identityStatus", r.identity_status);
  nullable_member(w, "notice", r.notice);
  nullable_member(w, "accountUrl", r.account_url);
  w.end_object();
}

void write_record(JsonWriter& w, const GatewayAccountResult& r) {
  w.begin_object();
  w.key("email").str(r.email);
  w.key("accessKey").str(r.access_key);
  w.key("prefix").str(r.prefix);
  w.end_object();
}

void write_record(JsonWriter& w, const RefreshResult& r) {
  w.begin_object();
  w.key("status").str(r.status);
  w.key("email").str(r.email);
  w.key("expiresAt").str(r.expires_at);
  w.end_object();
}

void write_record(JsonWriter& w, const PingResult& r) {
  w.begin_object();
  w.key("online").boolean(r.online);
  w.key("gateway").boolean(r.gateway);
  w.key("latencyMs").i64(r.latency_ms);
  w.end_object();
}

}  // namespace tess::identity
