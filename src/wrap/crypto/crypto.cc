/*
 * Wraps libcrypto's digests, HMAC, HKDF, signature check, AES-256-GCM and random generator,
 * reaching each function through a table that is loaded when first needed. Functions that return a
 * Result or Status hand a failed load or call back to the caller, while the digests and HMAC log
 * it and abort; the signature check aborts only if the library cannot be loaded. Contexts and keys
 * live in owning handles, so early returns release them. OpenSSL's error queue is shared by all
 * calls on a thread, so failure paths empty it before they return.
 */
#include "wrap/crypto/crypto.h"

#include <openssl/core_names.h>
#include <string.h>

#include <climits>
#include <cstdlib>

#include "base/c_handle.h"
#include "base/diag.h"
#include "base/ids.h"
#include "wrap/crypto/internal/openssl_api.h"

namespace tess::crypto {
namespace {

using internal::OpensslApi;
using CipherCtx = CHandle<EVP_CIPHER_CTX, internal::cipher_ctx_free>;
using MdCtx = CHandle<EVP_MD_CTX, internal::md_ctx_free>;
using PKey = CHandle<EVP_PKEY, internal::pkey_free>;
using Kdf = CHandle<EVP_KDF, internal::kdf_free>;
using KdfCtx = CHandle<EVP_KDF_CTX, internal::kdf_ctx_free>;

// The text of OpenSSL's oldest queued error, which also empties this thread's queue.
std::string openssl_error(const OpensslApi& ssl, std::string_view what) {
  std::string text(what);
  const unsigned long code = ssl.ERR_get_error();
  if (code != 0) {
    char buf[256];
    ssl.ERR_error_string_n(code, buf, sizeof(buf));
    text.append(": ").append(buf);
  }
  // ERR_get_error removes a single entry. Any left behind would be read as the cause of a later,
  // unrelated failure.
  ssl.ERR_clear_error();
  return text;
}

[[noreturn]] void die(const OpensslApi& ssl, std::string_view what) {
  diag("crypto", openssl_error(ssl, what));
  std::abort();
}

// The table for a primitive that has no way to report a failure: without libcrypto the
// process can neither hash nor check a signature, so it ends with a line that names the
// library, as it did at start while the library was linked.
const OpensslApi& openssl_or_die() {
  Result<const OpensslApi*> loaded = internal::load_openssl();
  if (!loaded.ok()) {
    diag("crypto", loaded.error().message());
    std::abort();
  }
  return **loaded;
}

// Inputs of a length OpenSSL's int-sized arguments cannot take.
bool too_long(size_t n) { return n > static_cast<size_t>(INT_MAX); }

// The EVP calls receive the key as a bare pointer and read as many bytes as the cipher needs, so a
// short key has to be stopped here.
Status check_gcm_inputs(ByteView key, ByteView nonce) {
  if (key.size() != kAes256KeySize) return Error::text("aes-256-gcm: the key must be 32 bytes");
  if (nonce.size() != kGcmNonceSize) {
    return Error::text("aes-256-gcm: the nonce must be 12 bytes");
  }
  return ok_status();
}

Result<CipherCtx> gcm_context(const OpensslApi& ssl, ByteView key, ByteView nonce,
                              bool encrypt) {
  CipherCtx ctx(ssl.EVP_CIPHER_CTX_new());
  if (!ctx) return Error::text(openssl_error(ssl, "aes-256-gcm: no cipher context"));
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // key and nonce loaded, because the length must be known when the nonce is read. The chain stops
  // at the first call that fails, and the handle frees the context.
  const int ok = ssl.EVP_CipherInit_ex(ctx.get(), ssl.EVP_aes_256_gcm(), nullptr, nullptr,
                                       nullptr, encrypt ? 1 : 0) == 1 &&
                 ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN,
                                         static_cast<int>(nonce.size()), nullptr) == 1 &&
                 ssl.EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(),
                                       encrypt ? 1 : 0) == 1;
  if (!ok) return Error::text(openssl_error(ssl, "aes-256-gcm: init failed"));
  return ctx;
}

}  // namespace

// glibc's explicit_bzero gives what OPENSSL_cleanse gives (a store the compiler may not drop
// as dead), without loading libcrypto for a secret that was only read and let go.
void cleanse(std::span<uint8_t> bytes) {
  // An empty span may hold a null pointer, which is kept away from the C function.
  if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  // Without this test, self-assignment would wipe the very bytes it should keep.
  if (this != &other) {
    // The old secret is wiped first, because the assignment may free its buffer or overwrite only
    // part of it.
    cleanse(bytes_);
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Wiped before the move, which may release the old buffer with its contents intact.
    cleanse(bytes_);
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

SecretBytes::~SecretBytes() { cleanse(bytes_); }

namespace {

// The whole digest of `data` with `md`, whose output fills exactly `Digest`.
template <typename Digest>
Digest digest_of(const OpensslApi& ssl, ByteView data, const EVP_MD* md, std::string_view name) {
  Digest out{};
  unsigned int len = 0;
  // The caller must pair Digest with an md of the same size, since EVP_Digest is told no capacity.
  // A shorter result fails the length test instead of being returned with zeros at its end.
  if (ssl.EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 ||
      len != out.size()) {
    die(ssl, std::string(name) + " failed");
  }
  return out;
}

}  // namespace

Sha256Digest sha256(ByteView data) {
  const OpensslApi& ssl = openssl_or_die();
  return digest_of<Sha256Digest>(ssl, data, ssl.EVP_sha256(), "sha256");
}

std::string sha256_hex(ByteView data) { return hex_lower(sha256(data)); }

Blake2b512Digest blake2b512(ByteView data) {
  const OpensslApi& ssl = openssl_or_die();
  return digest_of<Blake2b512Digest>(ssl, data, ssl.EVP_blake2b512(), "blake2b-512");
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  // Wrong sizes are an ordinary "not valid" answer, given before the library is loaded and so
  // without the risk of an abort.
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  const OpensslApi& ssl = openssl_or_die();
  PKey key(ssl.EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                           public_key.size()));
  MdCtx ctx(ssl.EVP_MD_CTX_new());
  // Ed25519 signs in one shot: no digest is named and the whole message goes in at once.
  const bool valid =
      key && ctx &&
      ssl.EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      ssl.EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                           message.size()) == 1;
  // A rejected key or signature can leave queued errors. The caller gets only false, with no
  // distinction between a malformed key and a wrong signature, so the entries are dropped.
  ssl.ERR_clear_error();
  return valid;
}

Sha256Digest hmac_sha256(ByteView key, ByteView message) {
  const OpensslApi& ssl = openssl_or_die();
  // The key length is passed as an int and would be changed by the cast below. The message length
  // is a size_t and needs no such limit.
  if (too_long(key.size())) die(ssl, "hmac-sha256: key too long");
  Sha256Digest out{};
  unsigned int len = 0;
  // HMAC() takes a null key pointer as "no key"; an empty key must still be a valid pointer.
  static constexpr uint8_t kNoKey = 0;
  const uint8_t* key_ptr = key.empty() ? &kNoKey : key.data();
  if (ssl.HMAC(ssl.EVP_sha256(), key_ptr, static_cast<int>(key.size()), message.data(),
               message.size(), out.data(), &len) == nullptr ||
      len != out.size()) {
    die(ssl, "hmac-sha256 failed");
  }
  return out;
}

std::string hmac_sha256_hex(ByteView key, ByteView message) {
  return hex_lower(hmac_sha256(key, message));
}

Result<SecretBytes> hkdf_sha256(ByteView input_key, ByteView salt, ByteView info, size_t length) {
  // HKDF numbers its output blocks with one byte starting at 1, so it can produce at most 255
  // blocks of 32 bytes, which is 8160.
  if (length == 0 || length > 255 * kSha256Size) {
    return Error::text("hkdf-sha256: output length must be 1 to 8160 bytes");
  }
  TESS_ASSIGN_OR_RETURN(const OpensslApi* loaded, internal::load_openssl());
  const OpensslApi& ssl = *loaded;
  Kdf kdf(ssl.EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
  if (!kdf) return Error::text(openssl_error(ssl, "hkdf-sha256: unavailable"));
  KdfCtx ctx(ssl.EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return Error::text(openssl_error(ssl, "hkdf-sha256: no context"));

  // OSSL_PARAM wants mutable pointers but only reads through them.
  static uint8_t empty = 0;
  // A constructed parameter stores the pointer and does not copy the bytes, so the spans, digest
  // and empty must all outlive the derive call. Empty input gets the address of a real byte in
  // place of a possibly null pointer.
  auto octets = [&ssl](const char* name, ByteView bytes) {
    void* p = bytes.empty() ? &empty : const_cast<uint8_t*>(bytes.data());
    return ssl.OSSL_PARAM_construct_octet_string(name, p, bytes.size());
  };
  // A local array, because the parameter takes a mutable char pointer. The length 0 passed with it
  // makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  // Room for digest, key, salt, info and the end marker. The marker goes right after the last
  // parameter used, as OpenSSL reads the array until it finds it; another parameter needs a larger
  // array.
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = ssl.OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = octets(OSSL_KDF_PARAM_KEY, input_key);
  // An absent salt and an empty one are the same (a zero key for the extract step).
  if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
  if (!info.empty()) params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
  params[n] = ssl.OSSL_PARAM_construct_end();

  // Being a SecretBytes, the buffer is wiped by its destructor if the derivation fails partway.
  SecretBytes out(length);
  if (ssl.EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return Error::text(openssl_error(ssl, "hkdf-sha256 failed"));
  }
  return out;
}

// Returns the ciphertext with the tag appended, the layout aes256_gcm_open expects. Only the
// nonce's length is checked, so the caller must never use the same nonce twice with one key.
Result<std::vector<uint8_t>> aes256_gcm_seal(ByteView key, ByteView nonce, ByteView plaintext,
                                             ByteView aad) {
  TESS_TRY(check_gcm_inputs(key, nonce));
  if (too_long(plaintext.size()) || too_long(aad.size())) {
    return Error::text("aes-256-gcm: input too long");
  }
  TESS_ASSIGN_OR_RETURN(const OpensslApi* loaded, internal::load_openssl());
  const OpensslApi& ssl = *loaded;
  TESS_ASSIGN_OR_RETURN(CipherCtx ctx, gcm_context(ssl, key, nonce, true));
  int len = 0;
  // A null output pointer marks the bytes as additional data, which are authenticated but not
  // encrypted. They must go in before any plaintext. The count stored in len is not output and is
  // not added to written.
  if (!aad.empty() && ssl.EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                                            static_cast<int>(aad.size())) != 1) {
    return Error::text(openssl_error(ssl, "aes-256-gcm: aad failed"));
  }
  // GCM does not pad, so the ciphertext is as long as the plaintext and the tag takes the rest.
  std::vector<uint8_t> out(plaintext.size() + kGcmTagSize);
  int written = 0;
  if (!plaintext.empty()) {
    if (ssl.EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                              static_cast<int>(plaintext.size())) != 1) {
      return Error::text(openssl_error(ssl, "aes-256-gcm: encrypt failed"));
    }
    written = len;
  }
  // Finishing computes the tag, so it must come before the tag is read, even for an empty
  // plaintext.
  if (ssl.EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
    return Error::text(openssl_error(ssl, "aes-256-gcm: encrypt failed"));
  }
  written += len;
  if (ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                              out.data() + written) != 1) {
    return Error::text(openssl_error(ssl, "aes-256-gcm: no tag"));
  }
  out.resize(static_cast<size_t>(written) + kGcmTagSize);
  return out;
}

Result<std::vector<uint8_t>> aes256_gcm_open(ByteView key, ByteView nonce,
                                             ByteView ciphertext_and_tag, ByteView aad) {
  TESS_TRY(check_gcm_inputs(key, nonce));
  // Input too short to hold a tag gets the same message as a failed tag check. Input of exactly
  // the tag size is an empty plaintext and still goes through authentication.
  if (ciphertext_and_tag.size() < kGcmTagSize) return Error::text("decrypt failed");
  if (too_long(ciphertext_and_tag.size()) || too_long(aad.size())) {
    return Error::text("aes-256-gcm: input too long");
  }
  const size_t ct_size = ciphertext_and_tag.size() - kGcmTagSize;
  TESS_ASSIGN_OR_RETURN(const OpensslApi* loaded, internal::load_openssl());
  const OpensslApi& ssl = *loaded;
  TESS_ASSIGN_OR_RETURN(CipherCtx ctx, gcm_context(ssl, key, nonce, false));
  int len = 0;
  if (!aad.empty() && ssl.EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(),
                                            static_cast<int>(aad.size())) != 1) {
    return Error::text(openssl_error(ssl, "aes-256-gcm: aad failed"));
  }
  std::vector<uint8_t> out(ct_size);
  int written = 0;
  if (ct_size > 0) {
    if (ssl.EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext_and_tag.data(),
                              static_cast<int>(ct_size)) != 1) {
      // Whatever was decrypted so far has not been authenticated, so it is wiped before the buffer
      // is freed.
      cleanse(out);
      return Error::text(openssl_error(ssl, "decrypt failed"));
    }
    written = len;
  }
  // Copied because the control call takes a mutable pointer while the input view is read-only.
  uint8_t tag[kGcmTagSize];
  std::copy(ciphertext_and_tag.begin() + static_cast<std::ptrdiff_t>(ct_size),
            ciphertext_and_tag.end(), tag);
  // The expected tag must be set before the final call, which compares it with the computed one.
  // Until that succeeds, out holds plaintext that may have been altered, so no path returns it
  // earlier.
  if (ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                              tag) != 1 ||
      ssl.EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
    cleanse(out);
    // The queued detail is discarded, and the caller sees only the fixed message.
    ssl.ERR_clear_error();
    return Error::text("decrypt failed");
  }
  out.resize(static_cast<size_t>(written + len));
  return out;
}

Status random_bytes(std::span<uint8_t> out) {
  TESS_ASSIGN_OR_RETURN(const OpensslApi* loaded, internal::load_openssl());
  const OpensslApi& ssl = *loaded;
  while (!out.empty()) {
    // RAND_bytes takes an int count, so large requests are split: 3,221,225,472 bytes become
    // 2,147,483,647 and then 1,073,741,825. If a later part fails, the earlier ones stay filled,
    // and the caller must not use the buffer.
    const size_t n = std::min(out.size(), static_cast<size_t>(INT_MAX));
    if (ssl.RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      return Error::text(openssl_error(ssl, "random generator failed"));
    }
    out = out.subspan(n);
  }
  return ok_status();
}

}  // namespace tess::crypto
