// The operations of the page's own title bar on the current window. Their failures are
// not the user's concern, so callers may ignore them.
import { invoke } from "./core.js";

export const currentWindow = {
  minimize: () => invoke("window:minimize"),
  toggleMaximize: () => invoke("window:toggle_maximize"),
  close: () => invoke("window:close"),
  startDragging: () => invoke("window:start_dragging"),
  internalToggleMaximize: () => invoke("window:internal_toggle_maximize"),
  isMaximized: () => invoke("window:is_maximized"),
};
