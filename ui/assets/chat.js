// The Chat page: the conversations beside the chat (new, rename, move to another knowledge
// base, archive, delete), the messages of the open one with their evidence and trust, the
// answer streaming in from "chat:delta" events, a stop button, starter questions before
// the first message and a rating under every answer. An answer keeps streaming into its
// conversation whatever happens meanwhile on other pages (its knowledge base deleted, the
// page left and shown again); a conversation whose knowledge base is gone says so.
import {
  answerText, degradedNote, evidenceList, onCiteClick, ratingRow, stoppedNote, streamingText,
  trustBlock, wasStopped, withoutModel,
} from "./answer.js";
import { showError } from "./banner.js";
import { reportError } from "./busy.js";
import * as commands from "./commands.js";
import { confirmAction } from "./confirm.js";
import { $, fill, h } from "./dom.js";
import { openFolderError } from "./errors.js";
import { language, t } from "./i18n.js";
import { kbError } from "./kb_errors.js";
import { knowledgeBases, onKbsChanged } from "./kbs.js";
import { chatModel, modelForCall } from "./model_config.js";
import { registerPage, showPage } from "./router.js";

// Messages drawn at first and added each time the reader reaches the top.
const PAGE = 60;
const TOP_K = 8;

let section;
// The conversations with their messages, read once: this page makes every change to them but
// one, and keeps its copy up to date with each. Read again on every show, the stored answers
// (megabytes of them) held the page as it showed. They are read again when another page asks
// to open one the copy does not hold, and after a knowledge base appeared: a restored backup
// brings its conversations.
let sessions = [];
let sessionsRead = false;
let kbIdsSeen = new Set();
let currentId = null;
let draftKb = null;
let showArchived = false;
let shownFrom = 0;
// The answer being written: {el, asked, query, view (the streaming text), messageId, sessionId,
// kbId, before (how many messages its conversation had when it was asked)}. Its question and
// answer stay in the conversation however often the messages are drawn again.
let streaming = null;
let busy = false;
let ratings = new Map();
let version = "";
const docPaths = new Map();

export async function initChat() {
  section = registerPage({ id: "chat", navKey: "nav.chat", show: onShow, leave: onLeave,
    render });
  build();
  await commands.on_chat_delta(onDelta);
  onKbsChanged((kbs) => {
    if (kbs.some((kb) => !kbIdsSeen.has(kb.id))) sessionsRead = false;
    kbIdsSeen = new Set(kbs.map((kb) => kb.id));
    renderSessions();
    renderHead();
  });
  try {
    version = (await commands.app_info())?.version ?? "";
  } catch {
    version = "";
  }
}

function build() {
  fill(section,
    h("div", { className: "chat-layout" },
      h("aside", { className: "side" },
        h("button", { type: "button", className: "primary wide", id: "new-chat", onclick: newChat }),
        h("label", { className: "check" },
          h("input", { type: "checkbox", id: "show-archived", onchange: (e) => {
            showArchived = e.target.checked;
            renderSessions();
          } }),
          h("span", { id: "show-archived-label" })),
        h("p", { className: "empty", id: "session-empty", hidden: true }),
        h("ul", { className: "item-list", id: "session-list" })),
      h("div", { className: "chat-main" },
        h("div", { className: "chat-head" },
          h("h1", { id: "chat-title" }),
          h("form", { className: "inline-form", id: "chat-rename", hidden: true, onsubmit: onRename },
            h("input", { id: "chat-rename-name", type: "text", maxLength: 200, required: true }),
            h("button", { type: "submit", className: "primary", id: "chat-rename-save" }),
            h("button", { type: "button", id: "chat-rename-cancel", onclick: endRename })),
          h("label", { className: "scope" }, h("span", { id: "chat-kb-label" }),
            h("select", { id: "chat-kb", onchange: onScope })),
          h("div", { className: "actions", id: "chat-actions" },
            h("button", { type: "button", id: "chat-rename-start", onclick: startRename }),
            h("button", { type: "button", id: "chat-archive", onclick: onArchive }),
            h("button", { type: "button", className: "danger", id: "chat-delete", onclick: onDelete }))),
        h("p", { className: "kb-gone", id: "chat-kb-gone", role: "status", hidden: true }),
        h("div", { className: "chat-scroll", id: "chat-scroll" },
          h("button", { type: "button", className: "link older", id: "chat-older", hidden: true,
            onclick: showOlder }),
          h("div", { className: "welcome", id: "chat-welcome", hidden: true },
            h("h2", { id: "chat-welcome-title" }), h("p", { id: "chat-welcome-body" }),
            h("button", { type: "button", className: "primary", id: "chat-welcome-go",
              onclick: () => showPage("library") })),
          h("div", { className: "welcome", id: "chat-ready", hidden: true },
            h("h2", { id: "chat-ready-title" })),
          h("div", { className: "messages", id: "messages" }),
          h("div", { className: "starters", id: "starters", hidden: true })),
        h("form", { className: "composer", id: "composer", onsubmit: onSend },
          h("textarea", { id: "question", rows: 2, onkeydown: (e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              $("composer").requestSubmit();
            }
          } }),
          h("button", { type: "submit", className: "primary", id: "send" }),
          h("button", { type: "button", className: "danger", id: "stop", hidden: true,
            onclick: () => commands.chat_cancel().catch((e) => reportError(e)) })))));
  $("chat-scroll").addEventListener("scroll", () => {
    if ($("chat-scroll").scrollTop < 40 && shownFrom > 0) showOlder();
  }, { passive: true });
  render();
}

function render() {
  $("new-chat").textContent = t("chat.new");
  $("show-archived-label").textContent = t("chat.showArchived");
  $("session-empty").textContent = t("chat.noSessions");
  $("chat-kb-label").textContent = t("chat.kb");
  $("chat-rename-start").textContent = t("chat.rename");
  $("chat-rename-save").textContent = t("common.save");
  $("chat-rename-cancel").textContent = t("common.cancel");
  $("chat-delete").textContent = t("chat.delete");
  $("chat-older").textContent = t("chat.older");
  $("question").placeholder = t("chat.placeholder");
  $("send").textContent = t("chat.send");
  $("stop").textContent = t("chat.stop");
  $("chat-welcome-title").textContent = t("chat.welcomeTitle");
  $("chat-welcome-body").textContent = t("chat.welcomeBody");
  $("chat-welcome-go").textContent = t("chat.welcomeGo");
  renderSessions();
  renderHead();
  renderMessages();
}

async function onShow(request) {
  const asked = request?.sessionId;
  if (asked) openSession(asked);
  if (!sessionsRead || (asked && !sessions.some((s) => s.id === asked))) await loadSessions();
  await loadRatings();
  commands.feedback_sync().catch(() => {});
  renderMessages();
  // A new conversation with a knowledge base to ask waits for its question: the box is ready
  // to be typed into.
  if (!$("chat-ready").hidden && !$("question").disabled) $("question").focus();
}

// The messages are drawn anew when the page shows again. Kept while it is away, they would
// all be laid out at once as it shows, before that drawing replaces them: a long answer's
// tables held the page for a second.
function onLeave() {
  $("messages").replaceChildren();
}

async function loadRatings() {
  try {
    const rows = await commands.feedback_list();
    ratings = new Map(rows.map((r) => [r.traceId, r.rating]));
  } catch {
    ratings = new Map();
  }
}

async function loadSessions() {
  try {
    sessions = await commands.session_list();
    sessionsRead = true;
  } catch (e) {
    reportError(e);
    sessions = [];
  }
  // A new conversation that is being answered is stored already: it becomes the open one.
  if (!currentId && streaming?.sessionId && sessions.some((s) => s.id === streaming.sessionId)) {
    currentId = streaming.sessionId;
  }
  if (currentId && !sessions.some((s) => s.id === currentId)) currentId = null;
  renderSessions();
  renderHead();
}

function current() {
  return sessions.find((s) => s.id === currentId) ?? null;
}

function kbName(id) {
  return knowledgeBases().find((kb) => kb.id === id)?.name ?? t("chat.kbGone");
}

function renderSessions() {
  const visible = sessions.filter((s) => showArchived || !s.archived);
  const titles = new Map();
  for (const s of visible) titles.set(shownTitle(s), (titles.get(shownTitle(s)) ?? 0) + 1);
  fill($("session-list"), visible.map((s) => {
    const question = firstQuestion(s);
    // Conversations whose titles look alike are told apart by the rest of their question.
    const more = titles.get(shownTitle(s)) > 1 && question.length > s.title.length
      ? question.slice(s.title.length).trim() : "";
    return h("li", {},
      h("button", { type: "button", className: s.id === currentId ? "item active" : "item",
        dataset: { sessionId: s.id }, title: question || s.title,
        onclick: () => openSession(s.id) },
        h("span", { className: "item-name" }, shownTitle(s)),
        more ? h("span", { className: "item-more" }, `\u2026${more}`) : null,
        h("span", { className: "item-sub" }, s.archived ? `${kbName(s.kbId)} · ${t("chat.archived")}`
          : kbName(s.kbId))));
  }));
  $("session-empty").hidden = visible.length > 0;
  // Before the first conversation there is nothing to list, archived or not, and the question
  // box already starts a new one.
  const none = sessions.length === 0;
  $("session-empty").hidden ||= none;
  $("show-archived").closest("label").hidden = none;
  $("new-chat").hidden = none;
  markFirstStart();
}

// Nothing can be asked or listed yet, no knowledge base and no conversation: the welcome
// stands alone.
function markFirstStart() {
  $("page-chat").dataset.first = $("chat-welcome").hidden || sessions.length > 0 ? "" : "1";
}

function firstQuestion(s) {
  return (s.messages?.find((m) => m.role === "user")?.content ?? "").trim();
}

function scopeKb() {
  const s = current();
  if (s) return s.kbId;
  if (streaming) return streaming.kbId;
  const kbs = knowledgeBases();
  if (!draftKb || !kbs.some((kb) => kb.id === draftKb)) draftKb = kbs[0]?.id ?? null;
  return draftKb;
}

// A conversation is titled with the first 24 characters of its first question; cut there,
// the title shows that it goes on instead of ending in the middle of a word.
function shownTitle(s) {
  const first = [...(s.messages?.find((m) => m.role === "user")?.content ?? "")];
  const cut = first.length > 24 && first.slice(0, 24).join("").trim() === s.title.trim();
  return cut ? `${s.title}\u2026` : s.title;
}

function renderHead() {
  const s = current();
  $("chat-title").textContent = s ? shownTitle(s) : t("chat.newTitle");
  // Before the first conversation there is none to tell the new one from: no title yet.
  $("chat-title").classList.toggle("unneeded", !s && sessions.length === 0 && !streaming);
  // Cut to the header's width, the title shows the whole question on hover.
  $("chat-title").title = s ? firstQuestion(s) || s.title : "";
  $("chat-actions").hidden = !s || !$("chat-rename").hidden;
  $("chat-archive").textContent = s?.archived ? t("chat.unarchive") : t("chat.archive");
  const kb = scopeKb();
  const options = knowledgeBases().map((k) => h("option", { value: k.id }, k.name));
  // The conversation stays readable without its knowledge base; asking again needs another.
  const gone = Boolean(kb) && !knowledgeBases().some((k) => k.id === kb);
  if (gone) options.push(h("option", { value: kb }, t("chat.kbGone")));
  fill($("chat-kb"), options);
  $("chat-kb").value = kb ?? "";
  $("chat-kb-gone").hidden = !gone;
  $("chat-kb-gone").textContent = gone ? t("chat.kbRemoved") : "";
  // Without a knowledge base there is nothing to choose; the welcome says what to do.
  $("chat-kb").closest(".scope").hidden = options.length === 0;
  // Nothing to ask yet: no knowledge base to answer from.
  $("chat-welcome").hidden = Boolean(s) || Boolean(streaming) || knowledgeBases().length > 0;
  markFirstStart();
  renderReady();
}

// A new conversation with a knowledge base to ask: the invitation to ask, until the first
// question. Which knowledge base answers is the choice beside the title.
function renderReady() {
  const kb = knowledgeBases().find((k) => k.id === scopeKb());
  $("chat-ready").hidden = Boolean(current()) || !kb || busy ||
    $("messages").childElementCount > 0;
  if ($("chat-ready").hidden) return;
  $("chat-ready-title").textContent = t("chat.readyTitle");
}

// ---- messages ----

function renderMessages() {
  const s = current();
  const live = streaming && (s ? s.id === streaming.sessionId : !streaming.sessionId)
    ? streaming : null;
  // The stored rows of the exchange being answered are drawn by the stream, not again here.
  const messages = (s?.messages ?? []).slice(0, live ? live.before : undefined);
  shownFrom = Math.max(0, messages.length - PAGE);
  const box = $("messages");
  fill(box, messages.slice(shownFrom).map((m) => messageElement(m, s)),
    live ? [live.asked, live.el] : null);
  $("chat-older").hidden = shownFrom === 0;
  renderStarters(messages.length === 0 && !live);
  renderReady();
  scrollToEnd();
}

// Adds the next page of older messages above, keeping the reader's place.
function showOlder() {
  const s = current();
  if (!s || shownFrom === 0) return;
  const scroll = $("chat-scroll");
  const before = scroll.scrollHeight;
  const from = Math.max(0, shownFrom - PAGE);
  const nodes = s.messages.slice(from, shownFrom).map((m) => messageElement(m, s));
  $("messages").prepend(...nodes);
  shownFrom = from;
  $("chat-older").hidden = shownFrom === 0;
  scroll.scrollTop += scroll.scrollHeight - before;
}

function scrollToEnd() {
  const scroll = $("chat-scroll");
  scroll.scrollTop = scroll.scrollHeight;
}

// The finished answer is often much taller than the line that was streaming (its trust band,
// its rating): the view moves down so that it reads from the question on, as far as it goes,
// and never back up past what the reader followed while it streamed.
function revealFrom(el) {
  const scroll = $("chat-scroll");
  const offset = el.getBoundingClientRect().top - scroll.getBoundingClientRect().top - 12;
  if (offset > 0) scroll.scrollTop += offset;
}

function nearEnd() {
  const scroll = $("chat-scroll");
  return scroll.scrollHeight - scroll.scrollTop - scroll.clientHeight < 80;
}

function messageElement(m, session) {
  if (m.role === "user") {
    return h("div", { className: "msg user", dataset: { messageId: m.id } },
      h("div", { className: "msg-body" }, m.content));
  }
  return answerElement(m, session?.kbId ?? scopeKb(), session?.id ?? "",
    questionBefore(session, m));
}

// The question an answer was given to: the user message just before it.
function questionBefore(session, m) {
  const list = session?.messages ?? [];
  const at = list.indexOf(m);
  for (let i = at - 1; i >= 0; i--) if (list[i].role === "user") return list[i].content;
  return "";
}

// What a person can do after an answer made without the model: mend the model settings
// and ask the same question again without typing it.
function recoveryActions(m, question) {
  return {
    openModels: m.degradedReason === "offline" ? null : () => showPage("models"),
    askAgain: question ? () => askAgain(question) : null,
  };
}

function askAgain(question) {
  if (busy) return;
  ask(question);
}

function answerElement(m, kbId, sessionId, question = "") {
  const evidence = m.evidence ?? [];
  const el = h("div", { className: "msg assistant", dataset: { messageId: m.id,
    traceId: m.traceId ?? "" } });
  const cite = (n) => {
    const item = el.querySelector(`.passage[data-n="${n}"]`);
    if (!item) return;
    for (const other of el.querySelectorAll(".passage.lit")) other.classList.remove("lit");
    item.classList.add("lit");
    item.closest("details").open = true;
    item.scrollIntoView({ block: "nearest", behavior: "smooth" });
  };
  const body = h("div", { className: "msg-body", onclick: onCiteClick(cite) });
  // Without the model the text is the passages themselves, shown once below.
  const fromEvidence = evidence.length > 0 && withoutModel(m.degradedReason);
  const stopped = wasStopped(m);
  if (fromEvidence) body.hidden = true;
  else if (m.content) body.append(...answerText(m.content, evidence));
  else if (evidence.length === 0) body.append(h("span", { className: "hint" }, t("chat.noEvidence")));
  else if (m.failed && !stopped) body.append(h("span", { className: "hint" }, t("chat.failed")));
  if (stopped) el.classList.add("stopped");
  el.append(degradedNote(m.degradedReason, fromEvidence ? recoveryActions(m, question) : null) ??
    "", body, stopped ? stoppedNote() : "");
  if (evidence.length) {
    // Closed under an answer, so its band and rating sit right below it ([n] opens the list);
    // open when the passages are all there is to read.
    el.append(h("details", { className: "sources", open: fromEvidence },
      h("summary", {}, t("chat.sources", { n: evidence.length })),
      evidenceList(evidence, (passage) => openFolder(passage), (passage) => openPassage(passage))));
  }
  el.append(trustBlock(m.trust, { withoutModel: fromEvidence, stopped }) ?? "");
  if (m.traceId) {
    el.append(ratingRow(() => ratings.get(m.traceId) ?? null,
      (rating, reason, note) => rate(m, kbId, sessionId, rating, reason, note)));
  }
  return el;
}

async function rate(m, kbId, sessionId, rating, reason = "", note = "") {
  try {
    const payload = { traceId: m.traceId, rating, sessionId, messageId: m.id, kbId,
      model: m.trust?.model ?? chatModel().model,
      degraded: Boolean(m.degradedReason && m.degradedReason !== "keyword_partial"), version };
    if (reason) payload.reason = reason;
    if (note) payload.note = note;
    const saved = await commands.feedback_set({ payload });
    if (saved) ratings.set(m.traceId, saved.rating);
    else ratings.delete(m.traceId);
    commands.feedback_sync().catch(() => {});
  } catch (e) {
    reportError(e);
  }
}

// The document view at the passage, as a passage hit of the search opens it.
function openPassage(passage) {
  showPage("library", { kbId: passage.kbId, docId: passage.docId, chunkId: passage.chunkId });
}

async function openFolder(passage) {
  try {
    if (!docPaths.has(passage.docId)) {
      const docs = await commands.doc_list({ kbId: passage.kbId, includePages: false });
      for (const d of docs) docPaths.set(d.id, d.path);
    }
    const path = docPaths.get(passage.docId);
    if (!path) {
      showError(t("evidence.fileGone"));
      return;
    }
    await commands.open_in_explorer({ path });
  } catch (e) {
    showError(openFolderError(e));
  }
}

let starterTurn = 0;

async function renderStarters(empty) {
  const box = $("starters");
  const kbId = scopeKb();
  const turn = ++starterTurn;
  box.hidden = true;
  if (!empty || !kbId) return;
  let questions = [];
  try {
    questions = await commands.starter_questions({ kbId, model: await modelForCall(),
      lang: language() });
  } catch {
    questions = [];
  }
  // Drawn only when nothing was asked or opened while the questions were being made.
  if (turn !== starterTurn || busy || $("messages").childElementCount > 0) return;
  fill(box, questions.length ? h("p", { className: "hint" }, t("chat.starters")) : null,
    questions.map((q) => h("button", { type: "button", className: "starter",
      onclick: () => ask(q) }, q)));
  box.hidden = questions.length === 0;
}

// ---- asking ----

function onSend(event) {
  event.preventDefault();
  const text = $("question").value;
  if (!text.trim() || busy) return;
  ask(text);
}

async function ask(query) {
  if (busy) return;
  const kbId = scopeKb();
  if (!kbId) {
    showError(t("chat.needKb"));
    return;
  }
  busy = true;
  starterTurn++;
  $("question").value = "";
  $("starters").hidden = true;
  $("chat-ready").hidden = true;
  $("send").disabled = true;
  $("stop").hidden = false;
  const box = $("messages");
  const asked = h("div", { className: "msg user" }, h("div", { className: "msg-body" }, query));
  box.append(asked);
  const text = h("div", { className: "msg-body" });
  const el = h("div", { className: "msg assistant streaming" }, text,
    h("p", { className: "hint writing" }, t("chat.writing")));
  box.append(el);
  scrollToEnd();
  streaming = { el, asked, query, view: streamingText(text), messageId: null,
    sessionId: currentId, kbId, before: current()?.messages?.length ?? 0 };
  const sessionBefore = currentId;
  try {
    const req = { sessionId: currentId ?? "", query, kbId, model: await modelForCall(),
      topK: TOP_K };
    const result = await commands.chat_stream({ req });
    const { sessionId, before } = streaming;
    // The stored answer takes the streamed one's place: it is drawn once, and not in the task
    // that read the reply (a long answer's reply takes tens of milliseconds to read).
    streaming.view.finish();
    streaming = null;
    const s = await afterAnswer(sessionId, result.message, kbId, query, before);
    await new Promise((next) => setTimeout(next, 0));
    const follow = nearEnd() || sessionBefore !== currentId;
    const answer = answerElement({ ...result.message, stopped: result.stopped }, kbId, s?.id ?? "",
      query);
    el.replaceWith(answer);
    if (follow && answer.isConnected) revealFrom(asked);
    renderHead();
  } catch (e) {
    streaming?.view.finish();
    streaming = null;
    el.classList.remove("streaming");
    el.classList.add("failed");
    fill(el, h("div", { className: "msg-body" }, t("chat.error")),
      h("div", { className: "degraded-actions" }, h("button", { type: "button",
        className: "primary ask-again", onclick: () => askAgain(query) }, t("chat.askAgain"))));
    // The question is answered from a knowledge base: its failures are the search's.
    showError(kbError(e));
  } finally {
    busy = false;
    $("send").disabled = false;
    $("stop").hidden = true;
  }
}

// Brings the conversation list up to date after an answer without drawing the messages
// again; a new conversation becomes the open one.
async function afterAnswer(sessionId, message, kbId, query, before) {
  const known = current();
  if (known && (!sessionId || known.id === sessionId)) {
    // The list may have been read again while the answer was written, with its stored rows.
    known.messages = [...known.messages.slice(0, before),
      { id: `local-${message.id}`, role: "user", content: query }, message];
    return known;
  }
  try {
    sessions = await commands.session_list();
  } catch (e) {
    reportError(e);
  }
  const s = sessions.find((x) => x.id === sessionId) ??
    sessions.find((x) => x.messages.some((m) => m.id === message.id));
  if (s) currentId = s.id;
  draftKb = kbId;
  renderSessions();
  renderHead();
  return s ?? null;
}

function onDelta(p) {
  if (!streaming || !p) return;
  if (streaming.messageId && p.messageId !== streaming.messageId) return;
  // A new conversation is stored before its answer: it is listed from its first piece on.
  const listed = !streaming.sessionId && p.sessionId;
  streaming.messageId = p.messageId;
  streaming.sessionId = p.sessionId;
  if (listed) listNew(streaming);
  const follow = nearEnd();
  streaming.view.append(p.delta);
  if (follow) requestAnimationFrame(scrollToEnd);
}

// ---- conversations ----

// A new conversation is stored before its answer, titled as the store titles it (the first 24
// characters of the question as typed): it is listed, and becomes the open one, from the
// answer's first piece on.
function listNew(live) {
  if (!sessions.some((s) => s.id === live.sessionId)) {
    sessions.unshift({ id: live.sessionId, title: [...live.query].slice(0, 24).join(""),
      kbId: live.kbId, createdAt: new Date().toISOString(), archived: false,
      messages: [{ id: `local-${live.sessionId}`, role: "user", content: live.query }] });
  }
  if (!currentId) currentId = live.sessionId;
  renderSessions();
  renderHead();
}

function newChat() {
  if (busy) return;
  currentId = null;
  endRename();
  renderSessions();
  renderHead();
  renderMessages();
  $("question").focus();
}

function openSession(id) {
  if (busy || id === currentId) return;
  currentId = id;
  endRename();
  renderSessions();
  renderHead();
  renderMessages();
}

async function onScope() {
  const kbId = $("chat-kb").value;
  const s = current();
  if (!s) {
    draftKb = kbId;
    renderMessages();
    return;
  }
  try {
    await commands.session_update({ id: s.id, kbId });
    s.kbId = kbId;
    renderSessions();
  } catch (e) {
    reportError(e);
  }
}

function startRename() {
  const s = current();
  if (!s) return;
  $("chat-rename-name").value = s.title;
  $("chat-rename").hidden = false;
  $("chat-title").hidden = true;
  $("chat-actions").hidden = true;
  $("chat-rename-name").focus();
}

function endRename() {
  $("chat-rename").hidden = true;
  $("chat-title").hidden = false;
  $("chat-actions").hidden = !current();
}

async function onRename(event) {
  event.preventDefault();
  const s = current();
  const title = $("chat-rename-name").value.trim();
  if (!s || !title) return;
  try {
    await commands.session_update({ id: s.id, title });
    s.title = title;
    endRename();
    renderSessions();
    renderHead();
  } catch (e) {
    reportError(e);
  }
}

async function onArchive() {
  const s = current();
  if (!s) return;
  try {
    await commands.session_update({ id: s.id, archived: !s.archived });
    s.archived = !s.archived;
    renderSessions();
    renderHead();
  } catch (e) {
    reportError(e);
  }
}

async function onDelete() {
  const s = current();
  if (!s) return;
  const answer = await confirmAction({ id: "confirm-chat-delete", title: t("chat.deleteTitle"),
    body: t("chat.deleteBody", { title: s.title }), confirm: t("chat.delete"), danger: true });
  if (!answer) return;
  try {
    await commands.session_delete({ id: s.id });
    sessions = sessions.filter((x) => x.id !== s.id);
    currentId = null;
    renderSessions();
    renderHead();
    renderMessages();
  } catch (e) {
    reportError(e);
  }
}
