// The page's three parts: tabs on a phone held upright, side by side where the screen is wide, and what
// each tab shows of its part while another one is open.
import { $, session, view, setText, remembered, remember } from "./core.js";

const PANELS = ["files", "send", "text"];
export const layout = {
  narrow: window.matchMedia("(max-width: 39.99rem)"),
  current: PANELS.includes(remembered("norva.panel")) ? remembered("norva.panel") : "files",
  tabs: Array.from(view.tabs.querySelectorAll("[role=tab]")),
  panels: Array.from(view.paired.querySelectorAll("[data-panel]")),

  apply() {
    const tabbed = this.narrow.matches && session.paired;
    view.tabs.hidden = !tabbed;
    if (tabbed) document.body.dataset.tabs = "";
    else delete document.body.dataset.tabs;
    for (const tab of this.tabs) {
      const selected = tab.dataset.panel === this.current;
      tab.setAttribute("aria-selected", String(selected));
      tab.tabIndex = selected ? 0 : -1;
    }
    for (const panel of this.panels) {
      const current = panel.dataset.panel === this.current;
      if (current) panel.dataset.current = "";
      else delete panel.dataset.current;
      // Tab panels only while there are tabs; on a wide screen they are plain sections.
      if (tabbed) {
        panel.setAttribute("role", "tabpanel");
        panel.setAttribute("aria-labelledby", "tab-" + panel.dataset.panel);
      } else {
        panel.removeAttribute("role");
        panel.setAttribute("aria-labelledby", panel.dataset.panel + "-title");
      }
    }
    if (this.current === "text") badges.textSeen();
    if (this.current === "send") badges.sendSeen();
  },

  show(name, focusTab) {
    this.current = name;
    remember("norva.panel", name);
    this.apply();
    window.scrollTo(0, 0);
    if (focusTab) this.tabs.find((tab) => tab.dataset.panel === name).focus();
  },

  visible(name) {
    return !(this.narrow.matches && session.paired) || this.current === name;
  },
};
for (const tab of layout.tabs) {
  tab.addEventListener("click", () => layout.show(tab.dataset.panel, false));
  // The keys of a tab list: arrows move along it, Home and End go to its ends.
  tab.addEventListener("keydown", (event) => {
    const at = PANELS.indexOf(tab.dataset.panel);
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: PANELS.length - 1 }[event.key];
    if (to === undefined) return;
    event.preventDefault();
    layout.show(PANELS[(to + PANELS.length) % PANELS.length], true);
  });
}
layout.narrow.addEventListener("change", () => layout.apply());

// What each tab shows of its part while another one is open.
export const badges = {
  node: { files: $("badge-files"), send: $("badge-send"), text: $("badge-text") },
  spoken: { files: $("spoken-files"), send: $("spoken-send"), text: $("spoken-text") },
  failedUnseen: false,
  countSending: () => 0, // the files being sent, as the sending part counts them
  textUnseen: false,

  set(name, text, spoken, alert) {
    const badge = this.node[name];
    badge.hidden = !text;
    setText(badge, text);
    if (alert) badge.dataset.alert = "";
    else delete badge.dataset.alert;
    setText(this.spoken[name], spoken ? ", " + spoken : "");
  },
  files(total) {
    this.set("files", total ? total.toLocaleString() : "", total === 1 ? "1 file" : total.toLocaleString() + " files");
  },
  send() {
    const active = this.countSending();
    if (active) this.set("send", String(active), active + " being sent", false);
    else if (this.failedUnseen) this.set("send", "!", "a file was not sent", true);
    else this.set("send", "", "", false);
  },
  sendFailed() {
    if (!layout.visible("send")) this.failedUnseen = true;
    this.send();
  },
  sendSeen() {
    this.failedUnseen = false;
    this.send();
  },
  textArrived() {
    if (layout.visible("text")) return;
    this.textUnseen = true;
    this.set("text", "•", "new text from the PC", false);
  },
  textSeen() {
    this.textUnseen = false;
    this.set("text", "", "", false);
  },
};
