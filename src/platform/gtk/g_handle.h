// Owned GLib, GObject and WebKit references of the GTK shell: each releases its reference
// (or frees its memory) when it goes, so no early return leaks one. For the shell's .cc
// files only, like gtk_impl.h.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/c_handle.h"

namespace tess::platform::gtk {

namespace internal {
inline void free_string_list(GSList* list) { g_slist_free_full(list, g_free); }
}  // namespace internal

// A reference of any GObject (widget, context, stream, response, settings ...).
template <typename T>
using GObjectRef = CHandle<T, g_object_unref>;
using GErrorPtr = CHandle<GError, g_error_free>;
using GBytesRef = CHandle<GBytes, g_bytes_unref>;
using GCharPtr = CHandle<gchar, g_free>;
using GStrv = CHandle<gchar*, g_strfreev>;
// A list of strings owned with the list, as gtk_file_chooser_get_filenames returns it.
using GStringList = CHandle<GSList, internal::free_string_list>;
using GMainLoopRef = CHandle<GMainLoop, g_main_loop_unref>;
using ScriptReplyRef = CHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using UserScriptRef = CHandle<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfoRef = CHandle<WebKitApplicationInfo, webkit_application_info_unref>;

}  // namespace tess::platform::gtk
