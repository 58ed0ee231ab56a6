"""Every text the interface shows exists in English, Simplified Chinese and Japanese: each
key used by a page module (t("...") and the keys it builds from a family prefix) is in all
three tables, and the three tables hold the same keys with the same {placeholders}."""

import pathlib
import re
import unittest

ASSETS = pathlib.Path(__file__).resolve().parents[1] / "assets"
INDEX = ASSETS.parent / "index.html"

# Keys a module builds at run time ("reason." + a degraded-reason code, ...): every member
# of a family the backend can send must be there.
FAMILIES = {
    "reason.": ["offline", "no_api_key", "gateway_unconfigured", "payload_secret_missing",
                "proxy_invalid",
                "keyword_partial", "auth_401", "auth_403", "region_blocked", "rate_limited",
                "balance_exhausted", "model_unavailable", "model_not_found", "parameter_rejected",
                "reasoning_switch_unsupported", "provider_5xx", "gateway_error", "dns_failed",
                "tcp_unreachable", "tls_failed", "connect_failed", "header_timeout",
                "first_token_timeout", "stream_interrupted", "empty_completion",
                "output_budget_exhausted", "reasoning_only_completion", "provider_error"],
    "trust.band.": ["supported", "partial", "weak", "insufficient", "passages", "stopped"],
    "trust.behavior.": ["answer", "flag", "refuse", "passages", "stopped"],
    "trust.cap.": ["failed", "empty_answer", "no_evidence", "degraded", "no_citations",
                   "invalid_citations", "weak_retrieval", "mostly_weak_matches", "refusal"],
    "trust.signal.": ["citation", "retrieval", "overlap", "generation", "history"],
    "rating.given.": ["up", "down"],
    "rating.reason.": ["incorrect", "unsupported", "incomplete", "irrelevant", "other"],
    "status.": ["indexed", "indexing", "failed", "pending", "stopped"],
    "about.": ["version", "platform", "dataDir", "dbPath"],
    "account.code.": ["EMAIL_NOT_VERIFIED", "MEMBERSHIP_REQUIRED", "MEMBERSHIP_REMOVED",
                      "USER_SUSPENDED", "IDENTITY_UNAVAILABLE", "NETWORK_UNAVAILABLE",
                      "SESSION_EXCHANGE_FAILED", "SIGNED_OUT"],
    "account.device.": ["denied", "expired"],
    "account.email.title.": ["login", "register", "forgot"],
    "notice.title.": ["migration", "pending", "integrityRebuilt", "openRebuilt", "other"],
    "models.proxySource.": ["user", "environment", "windows-registry", "windows-winhttp"],
    "audit.result.": ["answered", "answeredOne", "withoutModel", "withoutModelOne", "failed",
                      "failedOne", "stopped", "stoppedOne"],
}


def text_files():
    return sorted((ASSETS / "texts").glob("*.js"))


def tables():
    """The merged table of each language, failing on a key that two page files both define."""
    out = {}
    for path in text_files():
        source = path.read_text(encoding="utf-8")
        for lang, body in re.findall(r"^  (\w+): \{\n(.*?)^  \},", source, re.M | re.S):
            table = out.setdefault(lang, {})
            for key, text in re.findall(r'^    "([^"]+)": "((?:[^"\\]|\\.)*)",$', body, re.M):
                if key in table:
                    raise AssertionError(f"{key} ({lang}) is defined twice; again in {path.name}")
                table[key] = text
    return out


def used_keys():
    keys = set()
    for module in ASSETS.rglob("*.js"):
        code = module.read_text(encoding="utf-8")
        keys.update(re.findall(r'\b(?:t|tParts)\("([\w.-]+)"', code))
        keys.update(re.findall(r'(?:navKey|key): "([\w.-]+\.[\w.-]+)"', code))
    keys.update(re.findall(r'data-i18n(?:-placeholder|-aria)?="([\w.-]+)"', INDEX.read_text()))
    for prefix, members in FAMILIES.items():
        keys.update(prefix + m for m in members)
    return keys


class Texts(unittest.TestCase):
    def test_every_page_file_is_gathered(self):
        source = (ASSETS / "i18n.js").read_text(encoding="utf-8")
        for path in text_files():
            with self.subTest(file=path.name):
                self.assertIn(f'from "./texts/{path.name}"', source)

    def test_every_used_key_is_in_every_language(self):
        t = tables()
        self.assertEqual(sorted(t), ["en", "ja", "zh"])
        for key in sorted(used_keys()):
            for lang, table in t.items():
                with self.subTest(key=key, lang=lang):
                    self.assertIn(key, table)

    def test_the_languages_hold_the_same_keys_and_placeholders(self):
        t = tables()
        for lang in ("zh", "ja"):
            self.assertEqual(set(t[lang]), set(t["en"]), lang)
            for key, text in t["en"].items():
                with self.subTest(key=key, lang=lang):
                    self.assertEqual(sorted(re.findall(r"\{\w+\}", t[lang][key])),
                                     sorted(re.findall(r"\{\w+\}", text)))


if __name__ == "__main__":
    unittest.main()
