"""The gateway's side of sealed chat requests, for the Model Settings tests: an envelope
{"encrypted": {"data", "iv", "tag", "v": 1}} opened with the payload secret as the gateway
opens it (key from HKDF-SHA256 with the envelope label as salt and "chat" as context,
AES-256-GCM with the label as additional data, base64url texts without padding)."""

import base64
import json

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

ENVELOPE_LABEL = b"tsl-gateway-env-v1"
CONTEXT_LABEL = b"chat"


def _unbase64url(text):
    if any(c in text for c in "+/="):
        raise ValueError("not base64url without padding")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def envelope_opener(secret):
    """body -> the request body the envelope holds; raises when it is no version-1 envelope
    or does not open with `secret`."""
    key = HKDF(algorithm=hashes.SHA256(), length=32, salt=ENVELOPE_LABEL,
               info=CONTEXT_LABEL).derive(secret.encode())

    def open_envelope(body):
        inner = body.get("encrypted") if list(body) == ["encrypted"] else None
        if not isinstance(inner, dict) or sorted(inner) != ["data", "iv", "tag", "v"] \
                or inner["v"] != 1:
            raise ValueError("not a version-1 envelope")
        sealed = _unbase64url(inner["data"]) + _unbase64url(inner["tag"])
        plain = AESGCM(key).decrypt(_unbase64url(inner["iv"]), sealed, ENVELOPE_LABEL)
        return json.loads(plain)

    return open_envelope
