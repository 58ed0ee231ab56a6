// Small pieces the Audit page and the backup buttons share: a command's error split into
// its code and detail, and today's date for file names.

/** {code, detail} of a command's rejection: "code: detail", a bare code, or a sentence. */
export function splitError(error) {
  const text = typeof error === "string" ? error : (error?.message ?? String(error));
  const match = /^([a-z][a-z0-9_]*)(?::\s?([\s\S]*))?$/.exec(text);
  if (!match) return { code: "", detail: text };
  return { code: match[1], detail: match[2] ?? "" };
}

/** Today's local date as YYYY-MM-DD. */
export function today() {
  const d = new Date();
  const pad = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}
